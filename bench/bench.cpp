// Measures mektarn against the least work that gives the same files.
//
// For each image: the median wall time of mektarn and of the floor program
// over repeated runs in a scratch directory, their ratio, mektarn's peak
// memory, the system calls of both (with strace, when installed) and, for
// the hostile images, the time of one plain read of the whole image (cat);
// the browser page's run on the sample beside the native programs'; and
// d88info on a catalogue of 1,000 files in one run.
// Linux only: it forks, execs and waits.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include "archive_builder.h"
#include "container_builder.h"
#include "d88_builder.h"
#include "flux_builder.h"
#include "flux_decoder.h"
#include "stored_zip.h"

namespace {

namespace fs = std::filesystem;
using namespace mektarn::fixture;

struct Measure {
  double seconds;
  long peak_kib;
  double cpu_seconds;  // user and system time of the command
};

// Runs argv in dir with standard output and error thrown away, through a
// fresh copy of this program in --measure mode: a child's peak memory
// counts the process it was forked from, and that copy is small, while this
// process holds the images.
Measure RunOnce(const std::string& self, const std::vector<std::string>& argv,
                const fs::path& dir, int expected_status = 0) {
  std::string command = "'" + self + "' --measure '" + dir.string() + "'";
  for (const std::string& a : argv) command += " '" + a + "'";
  FILE* pipe = popen(command.c_str(), "r");
  Measure m{0, 0, 0};
  int status = -1;
  if (pipe == nullptr ||
      std::fscanf(pipe, "%lf %ld %d %lf", &m.seconds, &m.peak_kib, &status, &m.cpu_seconds) != 4 ||
      pclose(pipe) != 0 || status != expected_status) {
    std::cerr << "bench: " << argv[0] << " failed\n";
    std::exit(1);
  }
  return m;
}

// The --measure mode: runs the command once and prints its wall time in
// seconds, its peak resident memory in KiB, its status and its processor
// time in seconds.
int MeasureMode(char** argv) {
  if (chdir(argv[0]) != 0) return 1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status)) return 1;
  const auto in_seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  std::printf("%.9f %ld %d %.6f\n", seconds, usage.ru_maxrss, WEXITSTATUS(status),
              in_seconds(usage.ru_utime) + in_seconds(usage.ru_stime));
  return 0;
}

// Set by the README check, which runs every command as written: one run of
// each, and no image of gigabytes.
bool Quick() { return std::getenv("MEKTARN_QUICK") != nullptr; }

Measure Median(const std::string& self, const std::vector<std::string>& argv,
               const fs::path& dir, int runs, int expected_status = 0) {
  if (Quick()) runs = 1;
  std::vector<double> times, cpu;
  long peak = 0;
  RunOnce(self, argv, dir, expected_status);  // warm the page cache and the loader
  for (int i = 0; i < runs; ++i) {
    const Measure m = RunOnce(self, argv, dir, expected_status);
    times.push_back(m.seconds);
    cpu.push_back(m.cpu_seconds);
    peak = std::max(peak, m.peak_kib);
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  return {times[times.size() / 2], peak, cpu[cpu.size() / 2]};
}

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Two commands run in turn, a run of one then a run of the other, so that
// what slows the machine for a while slows both: each one's median, and the
// median of the ratios of the pairs, which a slow spell moves far less than
// the ratio of the medians.
struct Paired {
  Measure a, b;
  double ratio;      // of wall times, a over b
  double cpu_ratio;  // of processor times
};

Paired PairedMedians(const std::string& self, const std::vector<std::string>& a,
                     const std::vector<std::string>& b, const fs::path& dir, int runs) {
  if (Quick()) runs = 1;
  RunOnce(self, a, dir);
  RunOnce(self, b, dir);
  std::vector<double> a_wall, b_wall, a_cpu, b_cpu, ratios, cpu_ratios;
  long a_peak = 0, b_peak = 0;
  for (int i = 0; i < runs; ++i) {
    const Measure x = RunOnce(self, a, dir);
    const Measure y = RunOnce(self, b, dir);
    a_wall.push_back(x.seconds);
    b_wall.push_back(y.seconds);
    a_cpu.push_back(x.cpu_seconds);
    b_cpu.push_back(y.cpu_seconds);
    ratios.push_back(x.seconds / y.seconds);
    if (y.cpu_seconds > 0) cpu_ratios.push_back(x.cpu_seconds / y.cpu_seconds);
    a_peak = std::max(a_peak, x.peak_kib);
    b_peak = std::max(b_peak, y.peak_kib);
  }
  return {{MedianOf(a_wall), a_peak, MedianOf(a_cpu)},
          {MedianOf(b_wall), b_peak, MedianOf(b_cpu)},
          MedianOf(ratios),
          cpu_ratios.empty() ? 0 : MedianOf(cpu_ratios)};
}

bool HaveStrace() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

// Total system calls of one run, as strace -c -f counts them.
long Syscalls(const std::vector<std::string>& argv, const fs::path& dir) {
  const fs::path report = dir / ".strace";
  std::string command = "cd '" + dir.string() + "' && strace -f -c -o '" + report.string() + "'";
  for (const std::string& a : argv) command += " '" + a + "'";
  command += " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  std::ifstream in(report);
  std::string line, last_total;
  while (std::getline(in, line)) {
    if (line.find("total") != std::string::npos) last_total = line;
  }
  fs::remove(report);
  std::istringstream fields(last_total);
  double percent, seconds;
  long usecs, calls;
  if (!(fields >> percent >> seconds >> usecs >> calls)) {
    std::istringstream again(last_total);
    if (!(again >> percent >> seconds >> calls)) return -1;
  }
  return calls;
}

// Sample image with `decoys` never-matching headers, each claiming 65535
// sectors, before the real sectors of every track the tool reads.
Bytes Hostile(std::size_t decoys) {
  Disk disk = SampleDisk();
  Sector decoy;
  decoy.c = 0xEE;
  decoy.count = 65535;
  for (int t : {1, 2, 4, 5, 6, 7, 8, 43, 44, 45}) {
    auto& sectors = disk.tracks[t].sectors;
    for (Sector& s : sectors) s.count = 9;
    sectors.insert(sectors.begin(), decoys, decoy);
  }
  return Build(disk);
}

std::string Fixed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

// A D88 image whose every track starts at one run of `headers` sector
// headers that never match, each with this count and data length; the data
// is left as holes, so that images of many GB take little room where the
// file system keeps sparse files. Disks (64 at most) are chained: each
// disk's tracks start at the next disk's header, read as sector headers
// that lead on to the run.
bool WriteChain(const fs::path& path, int disks, long headers, std::uint16_t count,
                std::uint16_t length) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  const auto put = [&](const Bytes& bytes, long long at) {
    ok &= pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
  };
  const auto le = [](Bytes& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  for (int d = 0; d < disks; ++d) {
    // Every 16 bytes of the header also reads as a sector header that
    // never matches, claims 65535 sectors and no data, so that a walk
    // through the next disk's header runs on into the run.
    Bytes header(688, 0);
    for (std::size_t at = 0; at + 16 <= 688; at += 16) {
      header[at] = 0xEE;
      le(header, at + 4, 65535, 2);
    }
    header[0x1B] = 0x10;
    le(header, 0x1C, d + 1 < disks ? 688u : 0x7FFFFFFFu, 4);
    for (int t = 0; t < 164; ++t) le(header, 0x20 + 4 * static_cast<std::size_t>(t), 688, 4);
    put(header, 688LL * d);
  }
  const long long run = 688LL * disks;
  Bytes h(16, 0);
  h[0] = 0xEE;
  le(h, 4, count, 2);
  le(h, 0x0E, length, 2);
  for (long i = 0; i < headers && ok; ++i) {
    // A first header of count 1 would end the walk at once; with 2 it does
    // not, and no later one ever does.
    le(h, 4, i == 0 && count == 1 ? 2 : count, 2);
    put(h, run + i * (16LL + length));
  }
  ok &= ftruncate(fd, run + headers * (16LL + length)) == 0;
  return close(fd) == 0 && ok;
}

// What a run costs before it does anything: each program's --version beside
// a C program that returns at once, built with the same compiler, run in
// turn with it so that the ratio is the median of pairs.
void StartupRows(const std::string& self, const std::string& empty,
                 const std::vector<std::pair<std::string, std::string>>& programs, bool strace,
                 const fs::path& scratch) {
  const int runs = 101;
  const fs::path dir = scratch / "out";
  const std::string empty_calls = strace ? std::to_string(Syscalls({empty}, dir)) : "-";
  std::cout << "start-up                wall(ms)  cpu(ms)  vs empty  cpu vs empty  syscalls\n";
  bool first = true;
  for (const auto& [path, name] : programs) {
    const Paired pair = PairedMedians(self, {path, "--version"}, {empty}, dir, runs);
    if (first) {
      char line[160];
      std::snprintf(line, sizeof line, "%-22s %9s %8s %8sx %12sx  %8s\n", "empty C program",
                    Fixed(pair.b.seconds * 1e3, 3).c_str(), Fixed(pair.b.cpu_seconds * 1e3, 3).c_str(),
                    "1.00", "1.00", empty_calls.c_str());
      std::cout << line;
      first = false;
    }
    const std::string calls = strace ? std::to_string(Syscalls({path, "--version"}, dir)) : "-";
    char line[160];
    std::snprintf(line, sizeof line, "%-22s %9s %8s %8sx %12sx  %8s\n", (name + " --version").c_str(),
                  Fixed(pair.a.seconds * 1e3, 3).c_str(), Fixed(pair.a.cpu_seconds * 1e3, 3).c_str(),
                  Fixed(pair.ratio, 2).c_str(), Fixed(pair.cpu_ratio, 2).c_str(), calls.c_str());
    std::cout << line << std::flush;
  }
  std::cout << "\n";
}

// Images built to make a walk long, beside one plain read of them (cat):
// what a damaged or hostile image costs.
void ChainRows(const std::string& self, const std::string& mektarn, const std::string& info,
               const fs::path& scratch) {
  struct Row {
    std::string name;
    int disks;
    long headers;
    std::uint16_t count, length;
    bool with_info;
    // A chain's last disk claims 2 GiB: d88info names a shorter file no D88
    // image (1), and walks a longer one as the D88 image it then is (0).
    int info_status;
    int runs;
  };
  std::vector<Row> rows = {
      {"decoys K=60000", 0, 60000, 0, 0, true, 0, 5},
      {"64 MB, 16000 x 4 KiB", 1, 16000, 16000, 4096, true, 1, 5},
      {"1 GB, 16384 x 64 KiB", 1, 16384, 16384, 65535, true, 1, 3},
      {"4.3 GB, 65535 x 64 KiB", 1, 65535, 65535, 65535, true, 0, 3},
      {"17 GB, 262140 of count 1", 1, 262140, 1, 65535, false, 0, 3},
      {"64 disks, 65535 x 0 B", 64, 65535, 65535, 0, true, 1, 3},
  };
  if (Quick()) rows.resize(2);
  std::cout << "\nchain                         size(B)    cat(ms)  mektarn(ms)  x cat  "
               "d88info(ms)  x cat  peak KiB mektarn/d88info\n";
  for (const Row& row : rows) {
    const fs::path image = scratch / "chain.d88";
    const bool written = row.disks == 0
                             ? WriteFile(image.string(), Hostile(static_cast<std::size_t>(row.headers)))
                             : WriteChain(image, row.disks, row.headers, row.count, row.length);
    if (!written) {
      std::cout << row.name << ": cannot write it here (no room, or no sparse files)\n";
      fs::remove(image);
      continue;
    }
    const auto size = static_cast<std::size_t>(fs::file_size(image));
    const Measure cat = Median(self, {"sh", "-c", "cat '" + image.string() + "' >/dev/null"},
                               scratch / "out", row.runs);
    // The decoy image holds the game's data; the chains hold none of it.
    const Measure tool =
        Median(self, {mektarn, image.string()}, scratch / "out", row.runs, row.disks == 0 ? 0 : 1);
    std::string info_ms = "-", info_x = "-", info_peak = "-";
    if (row.with_info) {
      const Measure m = Median(self, {info, image.string()}, scratch / "out", row.runs, row.info_status);
      info_ms = Fixed(m.seconds * 1e3, 1);
      info_x = Fixed(m.seconds / cat.seconds, 1);
      info_peak = std::to_string(m.peak_kib);
    }
    char line[256];
    std::snprintf(line, sizeof line, "%-26s %12zu %10s %12s %6s %12s %6s  %ld/%s\n",
                  row.name.c_str(), size, Fixed(cat.seconds * 1e3, 1).c_str(),
                  Fixed(tool.seconds * 1e3, 1).c_str(), Fixed(tool.seconds / cat.seconds, 1).c_str(),
                  info_ms.c_str(), info_x.c_str(), tool.peak_kib, info_peak.c_str());
    std::cout << line << std::flush;
    fs::remove(image);
  }
}

// A compressed Teledisk file whose stream would pass 32 MiB: 250 sectors of
// 16 KiB without an ID on each of its tracks.
Bytes TelediskStreamBound() {
  TdFile file;
  file.advanced = true;
  for (int t = 0; t < 10; ++t) {
    TdTrack track;
    track.cylinder = static_cast<std::uint8_t>(t / 2);
    track.head = static_cast<std::uint8_t>(t % 2);
    track.sectors.push_back({track.cylinder, track.head, 1, 2, 0, 0, Bytes(512, 1), {}, {}});
    for (int k = 0; k < 250; ++k) track.sectors.push_back({0, 0, 2, 7, 0x40, 0, Bytes(16384, 0), {}, {}});
    file.tracks.push_back(track);
  }
  return BuildTd0(file);
}

// The sample in the other containers, beside its D88 run; and an
// ImageDisk file whose records would make far more than 16 MiB, and a
// Teledisk file whose stream would pass 32 MiB, to show the bounds on
// memory.
void ContainerRows(const std::string& self, const std::string& mektarn, const fs::path& scratch) {
  struct Row {
    const char* name;
    Bytes image;
    int status;
  };
  const Row rows[] = {
      {"sample D88", Build(SampleDisk()), 0},
      {"sample raw", RawImage(SampleDisk()), 0},
      {"sample IMD", BuildImd(ImdTracks(SampleDisk())), 0},
      {"IMD at 16 MiB", BuildImd(OversizedImdTracks()), 1},
      {"sample TD0 td", [] {
         TdFile f = Td0Of(SampleDisk(), 2);
         f.advanced = true;
         return BuildTd0(f);
       }(), 0},
      {"sample NFD r1", BuildNfd(NfdOf(SampleDisk(), true)), 0},
      {"sample DMK", BuildDmk(DmkOf(SampleDisk())), 0},
      {"TD0 at 32 MiB", TelediskStreamBound(), 1},
  };
  std::cout << "\ncontainer       size(B)   mektarn(ms)  vs D88  cat(ms)  x cat  peak(KiB)\n";
  double d88 = 0;
  for (const Row& row : rows) {
    const fs::path image = scratch / "container.img";
    WriteFile(image.string(), row.image);
    const Measure m = Median(self, {mektarn, image.string()}, scratch / "out", 31, row.status);
    const Measure cat = Median(self, {"sh", "-c", "cat '" + image.string() + "' >/dev/null"},
                               scratch / "out", 31);
    if (d88 == 0) d88 = m.seconds;
    char line[160];
    std::snprintf(line, sizeof line, "%-14s %9zu  %11s  %5sx  %7s  %5s  %9ld\n", row.name,
                  row.image.size(), Fixed(m.seconds * 1e3, 3).c_str(),
                  Fixed(m.seconds / d88, 2).c_str(), Fixed(cat.seconds * 1e3, 2).c_str(),
                  Fixed(m.seconds / cat.seconds, 1).c_str(), m.peak_kib);
    std::cout << line << std::flush;
    fs::remove(image);
  }
}

// What the browser page does for the sample, run by node from the built
// site (the engine Chromium runs the page in), beside the native programs
// doing the same work: mektarn, d88info and d88conv, each a process.
void PageRows(const std::string& self, const std::string& mektarn, const std::string& info,
              const std::string& conv, const fs::path& site, const std::string& script,
              const fs::path& scratch) {
  std::cout << "\npage (WebAssembly)                              ms\n";
  if (!fs::exists(site / "mektarn.js") || !fs::exists(site / "mektarn.wasm")) {
    std::cout << "not built (" << site.string()
              << "): cmake --workflow --preset web, then this bench again\n";
    return;
  }
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    std::cout << "node is not installed: no figure for the page\n";
    return;
  }
  const fs::path image = scratch / "sample.d88";
  WriteFile(image.string(), Build(SampleDisk()));
  const int runs = Quick() ? 3 : 31;
  const Measure alone = Median(self, {mektarn, image.string()}, scratch / "out", runs);
  const Measure listed = Median(self, {info, image.string()}, scratch / "out", runs);
  // d88conv refuses a D88 image at once, as it does in the page.
  const Measure refused =
      Median(self, {conv, image.string(), (scratch / "out" / "conv.d88").string()},
             scratch / "out", runs, 1);
  const std::string command = "node '" + script + "' '" + site.string() + "' '" +
                              image.string() + "' " + std::to_string(runs);
  FILE* pipe = popen(command.c_str(), "r");
  double page_ms = 0, instance_ms = 0;
  int status = -1;
  const bool read = pipe != nullptr &&
                    std::fscanf(pipe, "%lf %lf %d", &page_ms, &instance_ms, &status) == 3;
  if (pipe == nullptr || pclose(pipe) != 0 || !read || status != 0) {
    std::cout << "the page's module failed on the sample\n";
    return;
  }
  char line[512];
  std::snprintf(line, sizeof line,
                "sample, native mektarn                  %9s\n"
                "sample, native mektarn+d88info+d88conv  %9s  (three processes)\n"
                "sample, page's whole run in node        %9s  (of which %s a fresh instance)\n",
                Fixed(alone.seconds * 1e3, 3).c_str(),
                Fixed((alone.seconds + listed.seconds + refused.seconds) * 1e3, 3).c_str(),
                Fixed(page_ms, 3).c_str(), Fixed(instance_ms, 3).c_str());
  std::cout << line << std::flush;
  fs::remove(image);
}

// What a collector's catalogue costs: d88info --json and --brief on 1,000
// copies of the sample in one process, the time per file, against the
// cost of the one file in a run of its own once the process's start
// (d88info --version) is taken off; and the peak memory of the long run,
// which must not grow with the number of files.
void CatalogueRows(const std::string& self, const std::string& info, const fs::path& scratch) {
  const fs::path dir = scratch / "catalogue";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path sample = dir / "sample.d88";
  WriteFile(sample.string(), Build(SampleDisk()));
  constexpr int kCopies = 1000;
  std::vector<std::string> names;
  for (int i = 0; i < kCopies; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "copy%04d.d88", i);
    std::error_code error;
    fs::create_hard_link(sample, dir / name, error);
    if (error) fs::copy_file(sample, dir / name, error);
    if (error) {
      std::cout << "\ncatalogue: cannot make the copies here (" << error.message() << ")\n";
      return;
    }
    names.push_back(name);
  }
  const int runs = 31;
  const Measure start = Median(self, {info, "--version"}, dir, runs);
  std::cout << "\ncatalogue of " << kCopies << " copies of the sample, one d88info process; "
            << "process start (--version) " << Fixed(start.seconds * 1e3, 3) << " ms\n"
            << "form      all(ms)  per file(ms)  one run(ms)  one file(ms)  per file/one file  "
               "peak KiB all/one\n";
  for (const char* form : {"--json", "--brief"}) {
    const Measure one = Median(self, {info, form, "sample.d88"}, dir, runs);
    std::vector<std::string> argv = {info, form};
    argv.insert(argv.end(), names.begin(), names.end());
    const Measure all = Median(self, argv, dir, 5);
    const double per_file = all.seconds / kCopies;
    const double one_file = one.seconds - start.seconds;
    char line[256];
    std::snprintf(line, sizeof line, "%-8s %8s %13s %12s %13s %18s  %ld/%ld\n", form,
                  Fixed(all.seconds * 1e3, 1).c_str(), Fixed(per_file * 1e3, 3).c_str(),
                  Fixed(one.seconds * 1e3, 3).c_str(), Fixed(one_file * 1e3, 3).c_str(),
                  one_file > 0 ? (Fixed(per_file / one_file, 2) + "x").c_str() : "-", all.peak_kib,
                  one.peak_kib);
    std::cout << line << std::flush;
  }
  fs::remove_all(dir);
}

// A disk of 360 random sectors, 2 revolutions a track, under a normal
// jitter of each transition and a slow swing of the speed: the sectors
// read good (none may be wrong) and how fast, with every pass the flux
// asks for.
void HardFluxRows() {
  struct Row {
    const char* name;
    double gauss, drift;
  };
  const Row rows[] = {{"jitter 0.09", 0.09, 0},      {"jitter 0.10", 0.10, 0},
                      {"jitter 0.11", 0.11, 0},      {"jitter 0.12", 0.12, 0},
                      {"jitter 0.14", 0.14, 0},      {"drift 10%, jitter 0.04", 0.04, 0.10},
                      {"drift 15%, jitter 0.04", 0.04, 0.15}, {"drift 15%, jitter 0.08", 0.08, 0.15}};
  const Disk disk = RandomDisk(40, 9, 2, 12345);
  std::cout << "hard flux (360 sectors, 2 revolutions)   good  wrong  later  made  corrected  "
               "M transitions/s\n";
  for (const Row& row : rows) {
    FluxDisk f = FluxDiskOf(disk, 2);
    f.drive.gauss = row.gauss;
    f.drive.drift = row.drift;
    f.drive.drift_phase = 0.125;
    std::vector<mektarn::flux::FluxTrack> decoded;
    std::vector<int> index;
    std::size_t transitions = 0;
    for (const auto& [t, flux] : DiskFlux(f)) {
      mektarn::flux::FluxTrack track;
      track.intervals = flux.intervals;
      track.index = flux.index;
      track.sample_hz = flux.sample_hz;
      transitions += flux.intervals.size();
      decoded.push_back(std::move(track));
      index.push_back(t);
    }
    mektarn::flux::TrackDecoder decoder;
    int good = 0, wrong = 0, later = 0, made = 0, corrected = 0;
    const std::clock_t start = std::clock();
    for (std::size_t k = 0; k < decoded.size(); ++k) {
      for (const auto& s : decoder.Decode(decoded[k]).sectors) {
        if (s.status != 0) continue;
        const Sector* written = FindSector(disk, index[k], s.r);
        ++(written != nullptr && written->data == s.data ? good : wrong);
        later += s.pass > 0 && s.combined == 0 && s.corrected.empty();
        made += s.combined > 0 && s.corrected.empty();
        corrected += !s.corrected.empty();
      }
    }
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    char line[256];
    std::snprintf(line, sizeof line, "  %-38s %4d  %5d  %5d  %4d  %9d  %15s\n", row.name, good, wrong,
                  later, made, corrected,
                  seconds > 0 ? Fixed(static_cast<double>(transitions) / seconds / 1e6, 1).c_str() : "-");
    std::cout << line << std::flush;
  }
}

// The game's disk as 3 revolutions read by an unsteady drive.
std::map<int, Flux> SampleFlux() {
  FluxDisk disk = FluxDiskOf(SampleDisk(), 3);
  disk.drive.jitter = 0.10;
  disk.drive.speed = 1.03;
  disk.drive.drift = 0.02;
  return DiskFlux(disk);
}

// The game's disk as a 3-revolution SuperCard Pro file read by an unsteady
// drive: how fast the decoder turns flux into sectors, in this process,
// and what mektarn and d88conv cost on the file beside one cat of it.
void FluxRows(const std::string& self, const std::string& mektarn, const std::string& conv,
              const fs::path& scratch) {
  const std::map<int, Flux> tracks = SampleFlux();

  std::vector<mektarn::flux::FluxTrack> decoded(tracks.size());
  std::size_t t = 0, transitions = 0;
  for (const auto& [index, flux] : tracks) {
    decoded[t].intervals = flux.intervals;
    decoded[t].index = flux.index;
    decoded[t].sample_hz = flux.sample_hz;
    transitions += flux.intervals.size();
    ++t;
  }
  mektarn::flux::TrackDecoder decoder;
  double best = 0, best_seconds = 0;
  std::size_t sectors = 0;
  std::uint64_t looped = 0;
  // Processor time, so that other work on the machine counts less. The
  // rate counts the transitions the loop went through: a track whose first
  // revolution reads whole is not decoded further.
  for (int round = 0; round < (Quick() ? 1 : 7); ++round) {
    const std::uint64_t before = decoder.transitions();
    const std::clock_t start = std::clock();
    sectors = 0;
    for (const auto& track : decoded) sectors += decoder.Decode(track).sectors.size();
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    looped = decoder.transitions() - before;
    if (seconds > 0 && static_cast<double>(looped) / seconds > best) {
      best = static_cast<double>(looped) / seconds;
      best_seconds = seconds;
    }
  }
  std::cout << "\nflux decoding: " << Fixed(best / 1e6, 1) << " million transitions a second of "
            << "processor time through the loop, the first pass alone; the disk in "
            << Fixed(best_seconds * 1e3, 1) << " ms (" << transitions << " transitions, " << looped
            << " of them decoded, " << tracks.size() << " tracks of 3 revolutions, " << sectors
            << " sectors; best of " << (Quick() ? 1 : 7) << ")\n";
  HardFluxRows();

  // The flux file, and the same disk as an HFE v1 file: cells, read
  // without the loop.
  struct Row {
    const char* name;
    fs::path path;
    Bytes bytes;
  };
  const Row rows[] = {
      {"sample SCP x3", scratch / "sample.scp", BuildScp(tracks)},
      {"sample HFE v1", scratch / "sample.hfe", BuildHfe(DiskCells(FluxDiskOf(SampleDisk(), 1)), 1)},
  };
  std::cout << "flux image       size(B)   cat(ms)  mektarn(ms)  x cat  d88conv(ms)  x cat  "
               "peak KiB mektarn/d88conv\n";
  const int runs = 11;
  for (const Row& row : rows) {
    WriteFile(row.path.string(), row.bytes);
    const Measure cat = Median(self, {"sh", "-c", "cat '" + row.path.string() + "' >/dev/null"},
                               scratch / "out", runs);
    const Measure tool = Median(self, {mektarn, row.path.string()}, scratch / "out", runs);
    const Measure made = Median(
        self, {conv, row.path.string(), (scratch / "out" / "made.d88").string()}, scratch / "out", runs);
    char line[256];
    std::snprintf(line, sizeof line, "%-14s %9zu %9s %12s %6s %12s %6s  %ld/%ld\n", row.name,
                  row.bytes.size(), Fixed(cat.seconds * 1e3, 2).c_str(),
                  Fixed(tool.seconds * 1e3, 2).c_str(), Fixed(tool.seconds / cat.seconds, 1).c_str(),
                  Fixed(made.seconds * 1e3, 2).c_str(), Fixed(made.seconds / cat.seconds, 1).c_str(),
                  tool.peak_kib, made.peak_kib);
    std::cout << line << std::flush;
    fs::remove(row.path);
  }
}

// A KryoFlux stream of `bytes` bytes of one-byte flux values, 4, 6 and 8 us
// apart at the default sample clock, an index every 50,000 of them: a file
// as long as a stream file may be.
Bytes LongStream(std::size_t bytes) {
  Bytes out;
  out.reserve(bytes + 1024);
  std::uint32_t pos = 0, indexes = 0;
  const std::uint8_t values[] = {96, 144, 192};
  while (out.size() < bytes) {
    if (pos % 50000 == 0) {
      const std::uint32_t fields[] = {pos, 0, indexes++};
      out.insert(out.end(), {0x0D, 0x02, 12, 0});
      for (const std::uint32_t f : fields) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(f >> (8 * i)));
      }
    }
    out.push_back(values[pos % 3]);
    ++pos;
  }
  out.insert(out.end(), {0x0D, 0x0D, 0x0D, 0x0D});
  return out;
}

// Files made to multiply the work of a reading: an HxC MFM file of 20,000
// entries for one 256 KiB block of cells, a SuperCard Pro file whose 168
// tracks of 255 revolutions all point at one block, a KryoFlux folder of
// 96 names (hard links) for one 8 MiB stream of track 2.0. Each beside one
// cat of what it holds (every name of the folder).
void HostileFluxRows(const std::string& self, const std::string& mektarn, const std::string& info,
                     const std::string& conv, const fs::path& scratch) {
  const fs::path kf = scratch / "hostile-kf";
  fs::remove_all(kf);
  fs::create_directory(kf);
  const std::vector<std::string> names = KryoFluxNamesOfOneTrack(2, 0, 96);
  WriteFile((kf / names[0]).string(), LongStream(std::size_t{8} << 20));
  for (std::size_t i = 1; i < names.size(); ++i) fs::create_hard_link(kf / names[0], kf / names[i]);
  struct Row {
    const char* name;
    fs::path path;
  };
  const fs::path mfm = scratch / "hostile.mfm", scp = scratch / "hostile.scp";
  WriteFile(mfm.string(), HostileHxcMfm(20000, 200, 262144));
  WriteFile(scp.string(), HostileScp(255, 8192));
  const Row rows[] = {{"HxC MFM x20000", mfm}, {"SCP 168x255", scp}, {"KryoFlux x96", kf}};
  std::cout << "\nhostile flux      size(B)   cat(ms)  mektarn(ms)  x cat  d88info(ms)  x cat  "
               "d88conv(ms)  x cat\n";
  const int runs = 5;
  for (const Row& row : rows) {
    const bool folder = fs::is_directory(row.path);
    std::uintmax_t size = 0;
    if (folder) {
      for (const auto& e : fs::directory_iterator(row.path)) size += e.file_size();
    } else {
      size = fs::file_size(row.path);
    }
    const std::string what = folder ? "'" + row.path.string() + "'/*" : "'" + row.path.string() + "'";
    const Measure cat = Median(self, {"sh", "-c", "cat " + what + " >/dev/null"}, scratch / "out", runs);
    const Measure tool = Median(self, {mektarn, row.path.string()}, scratch / "out", runs, 1);
    const Measure shown = Median(self, {info, row.path.string()}, scratch / "out", runs);
    const Measure made = Median(self, {conv, row.path.string(), (scratch / "out" / "made.d88").string()},
                                scratch / "out", runs);
    char line[256];
    std::snprintf(line, sizeof line, "%-15s %10ju %9s %12s %6s %12s %6s %12s %6s\n", row.name, size,
                  Fixed(cat.seconds * 1e3, 2).c_str(), Fixed(tool.seconds * 1e3, 2).c_str(),
                  Fixed(tool.seconds / cat.seconds, 1).c_str(), Fixed(shown.seconds * 1e3, 2).c_str(),
                  Fixed(shown.seconds / cat.seconds, 1).c_str(), Fixed(made.seconds * 1e3, 2).c_str(),
                  Fixed(made.seconds / cat.seconds, 1).c_str());
    std::cout << line << std::flush;
  }
  fs::remove_all(kf);
  fs::remove(mfm);
  fs::remove(scp);
}

}  // namespace

// Merges of many dumps, beside one cat of all they read: a ZIP of 999
// ImageDisk files of 6 KB that each make an image of 16 MiB, refused once
// the images pass what one merge reads; a ZIP of 999 small dumps of a
// track, merged; and 50 SuperCard Pro files of 2.2 MB, every track of which
// holds a sector no revolution reads good, so that each keeps its flux for
// the revolutions to be read together, within one budget for the run.
// The first eight records of 255 compressed sectors of 8 KiB: 6 KB that
// make an image of 16 MiB.
std::vector<ImdTrack> Oversized() {
  std::vector<ImdTrack> tracks = OversizedImdTracks();
  tracks.resize(8);
  return tracks;
}

void MergeRows(const std::string& self, const std::string& conv, const fs::path& scratch) {
  const auto zip_of = [](const Bytes& dump, std::size_t count) {
    mektarn::StoredZip zip;
    for (std::size_t i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "d%03zu.imd", i);
      zip.Add(name, dump.data(), dump.size());
    }
    return zip.Finish();
  };
  Disk track;
  track.tracks[1] = SampleDisk().tracks.at(1);
  Disk hard;
  for (const int t : {1, 2, 3, 4, 5, 6, 7, 8, 43, 44, 45}) {
    hard.tracks[t] = SampleDisk().tracks.at(t);
    hard.tracks[t].sectors[3].status = 0xB0;
  }
  FluxDisk flux = FluxDiskOf(hard, 4);
  flux.drive.jitter = 0.05;
  struct Row {
    const char* name;
    Bytes bytes;
    std::size_t copies;  // of the file given on the command line
    int status;
  };
  const Row rows[] = {
      {"999 IMD at 16 MiB", zip_of(BuildImd(Oversized()), 999), 1, 1},
      {"999 dumps of a track", zip_of(BuildImd(ImdTracks(track)), 999), 1, 0},
      // Copies of one hard dump vote alike: the sectors it cannot read
      // stay damaged, and the image is written with them (status 2).
      {"50 hard SCP", BuildScp(DiskFlux(flux)), 50, 2},
  };
  std::cout << "\nmerge                  size(B)   cat(ms)  d88conv(ms)  x cat  peak(KiB)\n";
  for (const Row& row : rows) {
    const fs::path path = scratch / (row.copies > 1 ? "dump.scp" : "dumps.zip");
    WriteFile(path.string(), row.bytes);
    std::vector<std::string> argv = {conv, "-o", (scratch / "out" / "merged.d88").string()};
    std::string cat = "cat";
    for (std::size_t i = 0; i < row.copies; ++i) {
      argv.push_back(path.string());
      cat += " '" + path.string() + "'";
    }
    if (row.copies == 1) argv = {conv, path.string(), (scratch / "out" / "merged.d88").string()};
    const int runs = Quick() ? 1 : 5;
    const Measure c = Median(self, {"sh", "-c", cat + " >/dev/null"}, scratch / "out", runs);
    const Measure m = Median(self, argv, scratch / "out", runs, row.status);
    char line[256];
    std::snprintf(line, sizeof line, "%-20s %10zu %9s %12s %6s %10ld\n", row.name,
                  row.bytes.size() * row.copies, Fixed(c.seconds * 1e3, 2).c_str(),
                  Fixed(m.seconds * 1e3, 2).c_str(), Fixed(m.seconds / c.seconds, 1).c_str(),
                  m.peak_kib);
    std::cout << line << std::flush;
    fs::remove(path);
    fs::remove(scratch / "out" / "merged.d88");
  }
}

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--measure") return MeasureMode(argv + 2);
  // Writes one of the images for a profiler: bench --image decoys|disks|mfm|scp FILE.
  if (argc == 4 && std::string(argv[1]) == "--image") {
    const std::string kind = argv[2];
    const bool ok = kind == "decoys"  ? WriteFile(argv[3], Hostile(60000))
                    : kind == "disks" ? WriteChain(argv[3], 64, 65535, 65535, 0)
                    : kind == "mfm"   ? WriteFile(argv[3], HostileHxcMfm(20000, 200, 262144))
                    : kind == "scp"   ? WriteFile(argv[3], BuildScp(SampleFlux()))
                                      : false;
    if (!ok) std::cerr << "bench: --image decoys|disks|mfm|scp FILE\n";
    return ok ? 0 : 1;
  }
  if (argc != 9 && argc != 11) {
    std::cerr << "usage: bench MEKTARN D88INFO FLOOR SAFE_FLOOR SCRATCH_DIR D88CONV "
                 "EMPTY MEKTARN_PACK [WEB_SITE PAGE_SCRIPT]\n";
    return 1;
  }
  const std::string mektarn = fs::absolute(argv[1]).string();
  const std::string info = fs::absolute(argv[2]).string();
  const std::string floor = fs::absolute(argv[3]).string();
  const std::string safe_floor = fs::absolute(argv[4]).string();
  const fs::path scratch = fs::absolute(argv[5]);
  const std::string conv = fs::absolute(argv[6]).string();
  const std::string empty = fs::absolute(argv[7]).string();
  const std::string pack = fs::absolute(argv[8]).string();
  fs::create_directories(scratch / "out");
  const bool strace = HaveStrace();
  const std::string self = fs::canonical("/proc/self/exe").string();

  struct Case {
    std::string name;
    Bytes image;
    std::size_t decoys;
    int runs;
  };
  std::vector<Case> cases;
  cases.push_back({"sample", Build(SampleDisk()), 0, 101});
  for (std::size_t k : {4000u, 16000u, 60000u}) {
    cases.push_back({"decoys K=" + std::to_string(k), Hostile(k), k, 11});
  }

  StartupRows(self, empty, {{mektarn, "mektarn"}, {info, "d88info"}, {conv, "d88conv"},
                            {pack, "mektarn-pack"}},
              strace, scratch);

  // The floor writes the files and nothing else; the safe floor keeps the
  // rules mektarn keeps for a shared folder (temporary files, read-back),
  // so the last two columns are what mektarn costs beyond those rules.
  // mektarn and the safe floor run in turn, and "vs safe" is the median of
  // the ratios of those pairs.
  std::cout << "image          size(B)   mektarn(ms)  floor(ms)  safe(ms)  vs safe  cat(ms)  vs cat"
               "  peak(KiB)  syscalls mektarn/floor/safe  vs safe\n";
  for (const Case& c : cases) {
    const fs::path image = scratch / (c.name.substr(0, 6) + std::to_string(c.image.size()) + ".d88");
    WriteFile(image.string(), c.image);
    const std::string decoys = std::to_string(c.decoys);
    const std::vector<std::string> floor_argv = {floor, image.string(), decoys};
    const std::vector<std::string> safe_argv = {safe_floor, image.string(), decoys};
    const Paired pair =
        PairedMedians(self, {mektarn, image.string()}, safe_argv, scratch / "out", c.runs);
    const Measure& tool = pair.a;
    const Measure& safe = pair.b;
    const Measure base = Median(self, floor_argv, scratch / "out", c.runs);
    std::string cat = "-", vs_cat = "-";
    if (c.name != "sample") {
      const Measure m = Median(self, {"sh", "-c", "cat '" + image.string() + "' >/dev/null"},
                               scratch / "out", c.runs);
      cat = Fixed(m.seconds * 1e3, 2);
      vs_cat = Fixed(tool.seconds / m.seconds, 1) + "x";
    }
    std::string calls = "strace not installed", calls_vs = "-";
    if (strace) {
      const long a = Syscalls({mektarn, image.string()}, scratch / "out");
      const long b = Syscalls(floor_argv, scratch / "out");
      const long s = Syscalls(safe_argv, scratch / "out");
      calls = std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(s);
      calls_vs = Fixed(static_cast<double>(a) / static_cast<double>(s), 2) + "x";
    }
    char row[256];
    std::snprintf(row, sizeof row, "%-14s %9zu  %11s  %9s  %8s  %6sx  %7s  %6s  %9ld  %-28s  %s\n",
                  c.name.c_str(), c.image.size(), Fixed(tool.seconds * 1e3, 3).c_str(),
                  Fixed(base.seconds * 1e3, 3).c_str(), Fixed(safe.seconds * 1e3, 3).c_str(),
                  Fixed(pair.ratio, 2).c_str(), cat.c_str(), vs_cat.c_str(),
                  tool.peak_kib, calls.c_str(), calls_vs.c_str());
    std::cout << row << std::flush;
    fs::remove(image);
  }
  ContainerRows(self, mektarn, scratch);
  if (argc == 11) {
    PageRows(self, mektarn, info, conv, fs::absolute(argv[9]), fs::absolute(argv[10]).string(),
             scratch);
  }
  CatalogueRows(self, info, scratch);
  FluxRows(self, mektarn, conv, scratch);
  HostileFluxRows(self, mektarn, info, conv, scratch);
  MergeRows(self, conv, scratch);
  ChainRows(self, mektarn, info, scratch);
  return 0;
}
