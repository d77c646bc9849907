// The browser page's way into the programs. The page makes a fresh module
// for every file, puts the file's bytes at /upload in its in-memory file
// system and calls mektarn_web_run with the file's name. This runs mektarn,
// d88info and d88conv on it as someone at a console would, in the folder of
// the image, and leaves in /result what the page shows and offers:
//   report              every line the programs printed, in order, each led
//                       by a tag: '$' the command, 'o' its standard output,
//                       'e' its standard error
//   mektarn-files.zip   the files mektarn wrote: all nineteen, or what
//                       --salvage wrote of a damaged dump
//   image.d88           the D88 image d88conv made of a raw or ImageDisk
//                       file, when it made one
//   image-name          the name a console user's d88conv gives it:
//                       NAME.d88 of one dump, merged.d88 of several
//   image-damaged       present when that image keeps damaged sectors
//   salvageable         present when mektarn refused a damaged dump,
//                       which mektarn --salvage may still give files of
// Several files given at once (mektarn_web_run_files) are laid out as a
// console user would keep them: the stream files of each folder a KryoFlux
// set in a folder of its own, each other image beside them; files that are
// neither are named in the report and left out, and several dumps are
// merged as dumps of one disk. mektarn_web_salvage runs mektarn --salvage on them.
// mektarn_web_pack runs mektarn-pack on the same files with edited ones
// beside them, and leaves the image it made in /result.
#include <emscripten/emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "console_main.h"
#include "conv.h"
#include "damaged_sectors.h"
#include "extract.h"
#include "game_disk.h"
#include "image_kind.h"
#include "info.h"
#include "kryoflux_image.h"
#include "merged_dumps.h"
#include "open_image.h"
#include "output_file.h"
#include "pack.h"
#include "printable.h"
#include "stored_zip.h"

namespace mektarn {
namespace {

constexpr char kUpload[] = "/upload";
constexpr char kFolder[] = "/disk";
constexpr char kResult[] = "/result";

// The lines of several streams in the order they were ended, each under the
// tag of its stream: what a console shows of standard output and error
// together, since every program ends and flushes each line as it goes.
class Transcript {
 public:
  class Stream : public std::ostream {
   public:
    Stream(Transcript& transcript, char tag) : std::ostream(nullptr), buffer_(transcript, tag) {
      rdbuf(&buffer_);
    }
    ~Stream() override { buffer_.EndLine(); }

   private:
    class Buffer : public std::streambuf {
     public:
      Buffer(Transcript& transcript, char tag) : transcript_(transcript), tag_(tag) {}
      void EndLine() {
        if (!line_.empty()) transcript_.Add(tag_, line_);
        line_.clear();
      }

     protected:
      int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        if (traits_type::to_char_type(ch) == '\n') {
          transcript_.Add(tag_, line_);
          line_.clear();
        } else {
          line_ += traits_type::to_char_type(ch);
        }
        return ch;
      }

     private:
      Transcript& transcript_;
      char tag_;
      std::string line_;
    };
    Buffer buffer_;
  };

  void Add(char tag, const std::string& line) {
    text_ += tag;
    text_ += line;
    text_ += '\n';
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Discards what it is given, for d88conv, whose lines the report leaves out:
// d88info says the same of the file, and d88conv's refusal of a D88 image
// is no news.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
};

// The name the image gets in its folder: its own, unless no file can have
// that name.
std::string FileName(const char* given) {
  std::string name = given != nullptr ? given : "";
  for (char& ch : name) {
    if (ch == '/') ch = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "image";
  return name;
}

std::vector<std::string> OutputNames() {
  std::vector<std::string> names = {"GUN01.BIN", "GUN02.BIN"};
  for (int k = 0; k <= 16; ++k) {
    char name[8];
    std::snprintf(name, sizeof name, "MDAT%02d", k);
    names.push_back(name);
  }
  return names;
}

// The argument a console user would type for a file of that name in the
// current folder: an image named like an option is reached through "./".
// One named like an output file waits in a folder of its own, so that
// mektarn does not replace it before d88info and d88conv read it.
std::string PlaceImage(const std::string& name) {
  std::string folder = kFolder;
  std::string argument = name;
  for (const std::string& output : OutputNames()) {
    if (name == output) {
      folder += "/image";
      argument = "image/" + name;
      mkdir(folder.c_str(), 0777);
    }
  }
  if (std::rename(kUpload, (folder + "/" + name).c_str()) != 0) return {};
  return argument[0] == '-' ? "./" + argument : argument;
}

// An argument as it would be typed into a POSIX shell.
std::string ShellWord(const std::string& argument) {
  bool plain = !argument.empty();
  for (const char ch : argument) {
    const auto byte = static_cast<unsigned char>(ch);
    plain = plain && (std::isalnum(byte) != 0 || std::string("._-/+,:@%").find(ch) != std::string::npos);
  }
  if (plain) return argument;
  std::string quoted = "'";
  for (const char ch : argument) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

// The command as it would be typed into a POSIX shell.
std::string CommandLine(const char* program, const std::vector<std::string>& arguments) {
  std::string line = program;
  for (const std::string& argument : arguments) line += " " + ShellWord(argument);
  return line;
}
std::string CommandLine(const char* program, const std::string& argument) {
  return CommandLine(program, std::vector<std::string>{argument});
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteResult(const char* name, const std::uint8_t* data, std::size_t size) {
  OutputFile file(std::string(kResult) + "/" + name);
  return file.CommitBytes(data, size);
}

ZipTime Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ZipTime t;
  if (localtime_r(&now, &local) != nullptr) {
    t = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
         local.tm_hour,        local.tm_min,     local.tm_sec};
  }
  return t;
}

// The files mektarn wrote as one archive, in the order it writes them: all
// nineteen, or those --salvage wrote.
bool WriteZip() {
  StoredZip zip(Now());
  std::size_t added = 0;
  for (const std::string& name : OutputNames()) {
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (stat((std::string(kFolder) + "/" + name).c_str(), &st) != 0) continue;
    if (!ReadFile(std::string(kFolder) + "/" + name, bytes) ||
        !zip.Add(name, bytes.data(), bytes.size())) {
      return false;
    }
    ++added;
  }
  if (added == 0) return true;
  const std::vector<std::uint8_t> archive = zip.Finish();
  return WriteResult("mektarn-files.zip", archive.data(), archive.size());
}

// The files given at once, as /upload/0, /upload/1... and their names
// (UTF-8, with the folders a dropped folder or an archive gave them) in
// /upload/names, each ended by a NUL byte.
std::vector<std::string> GivenNames() {
  std::vector<std::uint8_t> list;
  std::vector<std::string> names;
  if (!ReadFile(std::string(kUpload) + "/names", list)) return names;
  std::string name;
  for (const std::uint8_t byte : list) {
    if (byte == 0) {
      names.push_back(name);
      name.clear();
    } else {
      name += static_cast<char>(byte);
    }
  }
  return names;
}

std::string FolderOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string BaseOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// What the files are, laid out in the folder: the arguments a console user
// would give the programs, and a line for each file left out.
struct Layout {
  std::vector<std::string> arguments;
  std::vector<std::string> left_out;
};

// Why a file is no image the programs read as one dump, or empty when it is
// one: what the door says of it.
std::string WhyNotAnImage(const std::string& path) {
  D88Image image;
  OpenedImage opened;
  if (!OpenImage(image, path.c_str(), opened)) return "cannot open: " + image.GetOpenError();
  if (!opened.archive.empty()) return opened.archive;
  return opened.container == Container::kD88 ? WhyNotD88(image) : std::string();
}

Layout PlaceFiles() {
  Layout layout;
  const std::vector<std::string> names = GivenNames();
  if (names.size() == 1) {
    if (std::rename((std::string(kUpload) + "/0").c_str(), "/upload-one") != 0) return layout;
    std::filesystem::remove_all(kUpload);
    std::rename("/upload-one", kUpload);
    const std::string argument = PlaceImage(FileName(BaseOf(names[0]).c_str()));
    if (!argument.empty()) layout.arguments.push_back(argument);
    return layout;
  }
  // The stream files of each folder are a KryoFlux set, a dump of its own,
  // waiting in a folder named as theirs; every other file is an image or
  // is left out. The dumps keep the order in which they were given, the
  // first of them read first when merged.
  struct Set {
    std::string from;    // the folder the stream files were given in
    std::string placed;  // the argument: the folder they wait in
  };
  std::vector<Set> sets;
  std::vector<std::string> placed;  // the names images and sets were given
  const auto taken = [&placed](const std::string& name) {
    bool is_taken = false;
    for (const std::string& other : placed) is_taken = is_taken || other == name;
    for (const std::string& output : OutputNames()) is_taken = is_taken || output == name;
    return is_taken;
  };
  // Files that are no image, kept until it is known whether any is one: the
  // programs say what the first is when none is.
  std::vector<std::pair<std::string, std::string>> not_images;  // path, argument
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string from = std::string(kUpload) + "/" + std::to_string(i);
    const std::string shown = EscapeControls(names[i]);
    int c = 0, h = 0;
    if (KryoFluxTrackOfName(BaseOf(names[i]), c, h)) {
      std::size_t k = 0;
      while (k < sets.size() && sets[k].from != FolderOf(names[i])) ++k;
      if (k == sets.size()) {
        std::string name = FileName(BaseOf(FolderOf(names[i])).c_str());
        if (name == "image") name = "kryoflux";
        for (const std::string& output : OutputNames()) {
          if (name == output) name = "kryoflux";
        }
        // Another set of the same name waits in a numbered folder.
        std::string argument = name;
        if (taken(name)) {
          mkdir((std::string(kFolder) + "/" + std::to_string(i + 1)).c_str(), 0777);
          argument = std::to_string(i + 1) + "/" + name;
        }
        mkdir((std::string(kFolder) + "/" + argument).c_str(), 0777);
        placed.push_back(name);
        sets.push_back({FolderOf(names[i]), argument});
        layout.arguments.push_back(argument[0] == '-' ? "./" + argument : argument);
      }
      std::rename(from.c_str(),
                  (std::string(kFolder) + "/" + sets[k].placed + "/" + BaseOf(names[i])).c_str());
      continue;
    }
    // Another image of the same name waits in a numbered folder.
    std::string name = FileName(BaseOf(names[i]).c_str());
    std::string folder = kFolder, argument = name;
    if (taken(name)) {
      folder += "/" + std::to_string(i + 1);
      argument = std::to_string(i + 1) + "/" + name;
      mkdir(folder.c_str(), 0777);
    }
    const std::string path = folder + "/" + name;
    if (std::rename(from.c_str(), path.c_str()) != 0) continue;
    const std::string why = WhyNotAnImage(path);
    if (!why.empty()) {
      layout.left_out.push_back(shown + ": left out: " + why);
      not_images.emplace_back(path, argument[0] == '-' ? "./" + argument : argument);
      continue;
    }
    placed.push_back(name);
    layout.arguments.push_back(argument[0] == '-' ? "./" + argument : argument);
  }
  if (layout.arguments.empty() && !not_images.empty()) {
    layout.arguments.push_back(not_images[0].second);
    layout.left_out.erase(layout.left_out.begin());
    not_images.erase(not_images.begin());
  }
  for (const auto& file : not_images) std::remove(file.first.c_str());
  return layout;
}

std::vector<const char*> ArgvOf(const char* program, const std::vector<std::string>& args) {
  std::vector<const char*> argv = {program};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return argv;
}

// mektarn on the arguments, as a console user runs it: several dumps are
// merged. Returns its status.
int RunMektarn(std::vector<std::string> given, bool salvage, Transcript& transcript) {
  if (given.size() > 1) given.insert(given.begin(), "--merge");
  if (salvage) given.insert(given.begin(), "--salvage");
  Transcript::Stream out(transcript, 'o'), err(transcript, 'e');
  transcript.Add('$', CommandLine("mektarn", given));
  const std::vector<const char*> argv = ArgvOf("mektarn", given);
  return RunExtract(static_cast<int>(argv.size()), argv.data(), out, err);
}

// Whether mektarn refused the dumps as damaged, which --salvage may still
// give files of: asked of the door and the verdict its refusal comes from.
bool Salvageable(const std::vector<std::string>& arguments) {
  D88Image image;
  OpenedImage opened;
  if (arguments.size() > 1) {
    if (OpenMergedDumps(image, arguments, opened, &TracksJudged()).kind != MergeOutcome::Kind::kNone) {
      return false;
    }
  } else if (!OpenImage(image, arguments[0].c_str(), opened, &TracksJudged()) ||
             !opened.archive.empty()) {
    return false;
  }
  const GameDisk game = FindGameDisk(image);
  return game.disk < 0 && !game.damage.empty();
}

// The name d88conv gives the image it makes when no name is given: that of
// the dump (a KryoFlux set's folder), or merged.d88 of several.
std::string ImageName(const std::vector<std::string>& arguments) {
  if (arguments.size() > 1) return "merged.d88";
  const std::string base = BaseOf(arguments[0]);
  const std::size_t dot = base.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  return (stem.empty() ? std::string("image") : stem) + ".d88";
}

bool WriteText(const char* name, const std::string& text) {
  return WriteResult(name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// mektarn, d88info and d88conv on the arguments, as a console user runs
// them: several dumps are merged. Returns mektarn's status, or -1.
int RunPrograms(const std::vector<std::string>& arguments, Transcript& transcript) {
  const bool merge = arguments.size() > 1;
  const int status = RunMektarn(arguments, false, transcript);
  // Read back from the folder: the files the user gets are the files
  // mektarn wrote, through the same code as on a disk.
  if ((status == 0 || status == kWrittenWithDamage) && !WriteZip()) return -1;
  if (status == 1 && Salvageable(arguments) && !WriteText("salvageable", "")) return -1;
  {
    std::vector<std::string> given = arguments;
    if (merge) given.insert(given.begin(), "--merge");
    Transcript::Stream out(transcript, 'o'), err(transcript, 'e');
    transcript.Add('$', CommandLine("d88info", given));
    const std::vector<const char*> argv = ArgvOf("d88info", given);
    RunInfo(static_cast<int>(argv.size()), argv.data(), out, err);
  }
  {
    NullBuffer null_buffer;
    std::ostream null(&null_buffer);
    const std::string target = std::string(kResult) + "/image.d88";
    std::vector<std::string> conv = arguments;
    if (merge) {
      conv.insert(conv.begin(), {"-o", target});
    } else {
      conv.push_back(target);
    }
    const std::vector<const char*> argv = ArgvOf("d88conv", conv);
    RunConv(static_cast<int>(argv.size()), argv.data(), null, null);
    // Its status says whether the image holds damage as well as whether it
    // was written: what was written is what the page offers.
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
      // Nobody is to take a damaged image for a good one: d88conv warns of
      // its damage, and the page names it for it.
      D88Image image;
      OpenedImage opened;
      std::size_t damaged = 0;
      if (OpenImage(image, target.c_str(), opened) && image.SelectDisk(0)) {
        damaged = DamagedSectors(image).size();
      }
      if (!WriteText("image-name", ImageName(arguments)) ||
          (damaged > 0 && !WriteText("image-damaged", std::to_string(damaged)))) {
        return -1;
      }
    }
  }
  return status;
}

bool WriteReport(const Transcript& transcript) { return WriteText("report", transcript.text()); }

bool Prepare() {
  return mkdir(kFolder, 0777) == 0 && mkdir(kResult, 0777) == 0 && chdir(kFolder) == 0;
}

}  // namespace
}  // namespace mektarn

// Returns mektarn's exit status, or -1 when the page's own setup failed.
extern "C" EMSCRIPTEN_KEEPALIVE int mektarn_web_run(const char* file_name) {
  using namespace mektarn;
  if (!Prepare()) return -1;
  const std::string argument = PlaceImage(FileName(file_name));
  if (argument.empty()) return -1;
  Transcript transcript;
  const int status = RunPrograms({argument}, transcript);
  if (status < 0 || !WriteReport(transcript)) return -1;
  return status;
}

// The same for the files in /upload (see GivenNames); the files left out
// are named first in the report, each on a line of its own tagged 'l'.
extern "C" EMSCRIPTEN_KEEPALIVE int mektarn_web_run_files() {
  using namespace mektarn;
  if (!Prepare()) return -1;
  const Layout layout = PlaceFiles();
  if (layout.arguments.empty()) return -1;
  Transcript transcript;
  for (const std::string& line : layout.left_out) transcript.Add('l', line);
  const int status = RunPrograms(layout.arguments, transcript);
  if (status < 0 || !WriteReport(transcript)) return -1;
  return status;
}

// mektarn --salvage on the files in /upload, laid out as for
// mektarn_web_run_files: the files a damaged dump holds whole, in
// /result/mektarn-files.zip. The files left out were named by the run that
// refused them. Returns mektarn's status, or -1.
extern "C" EMSCRIPTEN_KEEPALIVE int mektarn_web_salvage() {
  using namespace mektarn;
  if (!Prepare()) return -1;
  const Layout layout = PlaceFiles();
  if (layout.arguments.empty()) return -1;
  Transcript transcript;
  const int status = RunMektarn(layout.arguments, true, transcript);
  if (!WriteZip() || !WriteReport(transcript)) return -1;
  return status;
}

// mektarn-pack on the files in /upload, laid out as for
// mektarn_web_run_files, with the edited files in /edited beside them:
// several dumps are first merged into one D88 image by d88conv, as a
// console user packs them. The image made is left as /result/packed, its
// name as /result/packed-name; returns mektarn-pack's status, or -1.
extern "C" EMSCRIPTEN_KEEPALIVE int mektarn_web_pack() {
  using namespace mektarn;
  namespace fs = std::filesystem;
  if (!Prepare()) return -1;
  const Layout layout = PlaceFiles();
  if (layout.arguments.empty()) return -1;
  Transcript transcript;
  std::error_code ec;
  bool any = false;
  for (fs::directory_iterator it("/edited", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool known = false;
    for (const std::string& output : OutputNames()) known = known || output == name;
    if (!known) {
      transcript.Add('l', EscapeControls(name) + ": left out: not one of GUN01.BIN, GUN02.BIN and MDAT00 to MDAT16");
      continue;
    }
    fs::copy_file(it->path(), fs::path(kFolder) / name, fs::copy_options::overwrite_existing, ec);
    any = true;
  }
  // mektarn-pack would say that its folder holds none of the files, and
  // the lines above say why.
  if (!any) return WriteReport(transcript) ? 1 : -1;
  std::string image = layout.arguments[0];
  if (layout.arguments.size() > 1) {
    image = "merged.d88";
    std::vector<std::string> conv = {"d88conv", "-o", image};
    conv.insert(conv.end(), layout.arguments.begin(), layout.arguments.end());
    Transcript::Stream out(transcript, 'o'), err(transcript, 'e');
    transcript.Add('$', CommandLine("d88conv", std::vector<std::string>(conv.begin() + 1, conv.end())));
    std::vector<const char*> argv;
    for (const std::string& arg : conv) argv.push_back(arg.c_str());
    if (RunConv(static_cast<int>(argv.size()), argv.data(), out, err) != 0) {
      return WriteReport(transcript) ? 1 : -1;
    }
  }
  std::vector<std::string> before;
  const auto listing = [](const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code e;
    for (fs::recursive_directory_iterator it(folder, e), end; !e && it != end; it.increment(e)) {
      names.push_back(it->path().string());
    }
    return names;
  };
  before = listing(kFolder);
  int status = 1;
  {
    Transcript::Stream out(transcript, 'o'), err(transcript, 'e');
    transcript.Add('$', CommandLine("mektarn-pack", image));
    const char* argv[] = {"mektarn-pack", image.c_str()};
    PackHooks words;
    words.taken_from = "the edited files";
    status = RunPack(2, argv, out, err, words);
  }
  if (status == 0) {
    for (const std::string& path : listing(kFolder)) {
      bool old = false;
      for (const std::string& was : before) old = old || was == path;
      if (old || !fs::is_regular_file(path)) continue;
      std::vector<std::uint8_t> bytes;
      const std::string name = fs::path(path).filename().string();
      if (!ReadFile(path, bytes) || !WriteResult("packed", bytes.data(), bytes.size()) ||
          !WriteResult("packed-name", reinterpret_cast<const std::uint8_t*>(name.data()),
                       name.size())) {
        return -1;
      }
      break;
    }
  }
  if (!WriteReport(transcript)) return -1;
  return status;
}
