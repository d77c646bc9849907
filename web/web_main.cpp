// The browser page's way into the programs. The page makes a fresh module
// for every file, puts the file's bytes at /upload in its in-memory file
// system and calls mektarn_web_run with the file's name. This runs mektarn,
// d88info and d88conv on it as someone at a console would, in the folder of
// the image, and leaves in /result what the page shows and offers:
//   report              every line the programs printed, in order, each led
//                       by a tag: '$' the command, 'o' its standard output,
//                       'e' its standard error
//   mektarn-files.zip   the nineteen files, when mektarn wrote them all
//   image.d88           the D88 image d88conv made of a raw or ImageDisk
//                       file, when it made one
#include <emscripten/emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "conv.h"
#include "extract.h"
#include "info.h"
#include "output_file.h"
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

// The command as it would be typed into a POSIX shell.
std::string CommandLine(const char* program, const std::string& argument) {
  bool plain = true;
  for (const char ch : argument) {
    const auto byte = static_cast<unsigned char>(ch);
    plain = plain && (std::isalnum(byte) != 0 || std::string("._-/+,:@%").find(ch) != std::string::npos);
  }
  if (plain) return std::string(program) + " " + argument;
  std::string quoted = "'";
  for (const char ch : argument) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return std::string(program) + " " + quoted + "'";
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

// The nineteen files as one archive, in the order mektarn writes them.
bool WriteZip() {
  StoredZip zip(Now());
  for (const std::string& name : OutputNames()) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFile(std::string(kFolder) + "/" + name, bytes) ||
        !zip.Add(name, bytes.data(), bytes.size())) {
      return false;
    }
  }
  const std::vector<std::uint8_t> archive = zip.Finish();
  return WriteResult("mektarn-files.zip", archive.data(), archive.size());
}

}  // namespace
}  // namespace mektarn

// Returns mektarn's exit status, or -1 when the page's own setup failed.
extern "C" EMSCRIPTEN_KEEPALIVE int mektarn_web_run(const char* file_name) {
  using namespace mektarn;
  if (mkdir(kFolder, 0777) != 0 || mkdir(kResult, 0777) != 0 || chdir(kFolder) != 0) return -1;
  const std::string argument = PlaceImage(FileName(file_name));
  if (argument.empty()) return -1;
  const char* image = argument.c_str();

  Transcript transcript;
  int status = 1;
  {
    Transcript::Stream out(transcript, 'o'), err(transcript, 'e');
    transcript.Add('$', CommandLine("mektarn", argument));
    const char* argv[] = {"mektarn", image};
    status = RunExtract(2, argv, out, err);
  }
  // Read back from the folder: the files the user gets are the files
  // mektarn wrote, through the same code as on a disk.
  if (status == 0 && !WriteZip()) return -1;
  {
    Transcript::Stream out(transcript, 'o'), err(transcript, 'e');
    transcript.Add('$', CommandLine("d88info", argument));
    const char* argv[] = {"d88info", image};
    RunInfo(2, argv, out, err);
  }
  {
    NullBuffer null_buffer;
    std::ostream null(&null_buffer);
    const std::string target = std::string(kResult) + "/image.d88";
    const char* argv[] = {"d88conv", image, target.c_str()};
    RunConv(3, argv, null, null);
  }
  const std::string& report = transcript.text();
  if (!WriteResult("report", reinterpret_cast<const std::uint8_t*>(report.data()),
                   report.size())) {
    return -1;
  }
  return status;
}
