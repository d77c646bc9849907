// The D88 image made from the tracks of a flux or bitcell container: each
// track decoded as it is read, its sectors kept, then laid out in track
// order. What a container could not read, and what the decoder found
// doubtful, becomes a note of the conversion; sectors read good only in a
// later revolution, by a later pass of the decoder, made from several
// revolutions or corrected become facts, and what the decoder found on
// each track a line of the conversion's decoding.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flux_decoder.h"
#include "made_image.h"

namespace mektarn {

// Whether a track index is among those asked for (all of them when
// wanted is null).
inline bool Wanted(const std::vector<bool>* wanted, int track) {
  return wanted == nullptr ||
         (track >= 0 && static_cast<std::size_t>(track) < wanted->size() &&
          (*wanted)[static_cast<std::size_t>(track)]);
}

class FluxDisk {
 public:
  static constexpr int kTracks = 164;
  // A track of more sectors than a D88 header can count keeps the first.
  static constexpr std::size_t kMaxSectors = 65535;

  // A run decodes at most this many flux values for each byte of the
  // file (or of the files of a set): no container stores a transition of a
  // real disk in less than a quarter of a byte (MFM cells hold one in two
  // at most), so only values read more than once, as a file whose entries
  // all point at one block asks, can reach it.
  static constexpr std::uint64_t kValuesPerByte = 4;

  // Flux values of hard tracks kept for merging, over all of them: 32 MiB,
  // some 16 tracks of five revolutions at 250 kbit/s.
  static constexpr std::size_t kMaxKeptValues = std::size_t{8} << 20;

  // values_per_byte: a container whose flux is compressed makes more of a
  // byte, and says how many at most.
  FluxDisk(Conversion& conversion, std::int64_t file_bytes, bool keep_hard_flux = false,
           std::uint64_t values_per_byte = kValuesPerByte)
      : conversion_(conversion),
        budget_(values_per_byte * static_cast<std::uint64_t>(std::max<std::int64_t>(file_bytes, 0))),
        values_per_byte_(values_per_byte),
        keep_hard_flux_(keep_hard_flux) {}

  // Whether the track of cylinder, head is one to read: on a disk, and not
  // given by an earlier entry. Asked before a track's flux or cells are
  // read, so that an entry repeated any number of times costs nothing; the
  // entries passed over are one note each kind, with their count. entry
  // names the entry in that note ("track 4 (C 2, H 0)" when empty).
  bool Take(int cylinder, int head, const std::string& entry = {});
  // Whether `values` more flux values fit the run's budget, counted in
  // conversion.flux_values. Once they do not, a note names the track where
  // decoding stopped and the disk is full.
  bool Spend(std::uint64_t values, int cylinder, int head);

  // Decodes the flux of cylinder c, head h, taken before, and keeps its
  // sectors as track 2 * c + h. False once the made image is full: reading
  // may stop.
  bool AddTrack(int cylinder, int head, const flux::FluxTrack& track);
  // The first revolution of a track of `revolutions`, and the start of the
  // next (track.index holds the two indexes): kept and true when it reads
  // the whole track, as TrackDecoder::DecodeFirstRevolution tells; false,
  // with nothing kept, when the whole track is to be given.
  bool AddFirstRevolution(int cylinder, int head, const flux::FluxTrack& track, int revolutions);
  // The same for a track a bitcell container stores as cells.
  bool AddCells(int cylinder, int head, const flux::CellTrack& track);
  // Lays the kept tracks out as the conversion's image.
  void Finish();

  // "track 12 (C 6, H 0)": how a note names a track.
  static std::string TrackName(int cylinder, int head);
  flux::TrackDecoder& decoder() { return decoder_; }
  bool full() const { return full_; }
  // A line of the conversion's facts, bounded as its notes are.
  void Fact(std::string text);

 private:
  // Keeps what the decoder read of a track, and its flux when it was not
  // read whole and flux is kept.
  bool Keep(int cylinder, int head, const flux::DecodedTrack& track, const flux::FluxTrack& flux);
  // Entries passed over: the first of each kind, and how many more.
  struct Passed {
    std::string first;
    std::size_t more = 0;
    void Add(const std::string& entry) {
      if (first.empty()) {
        first = entry;
      } else {
        ++more;
      }
    }
  };

  Conversion& conversion_;
  std::uint64_t budget_;
  std::uint64_t values_per_byte_;
  std::array<bool, kTracks> taken_{};
  Passed repeated_, beyond_;
  flux::TrackDecoder decoder_;
  std::array<std::vector<std::uint8_t>, kTracks> tracks_;
  std::int64_t total_ = static_cast<std::int64_t>(kMadeHeaderSize);
  bool full_ = false;
  bool high_density_ = false;
  int highest_cylinder_ = -1;
  std::size_t more_facts_ = 0;
  // Per track: what the decoder found, empty for none.
  std::array<std::string, kTracks> found_;
  // Per track, what tells a short one: the sectors kept, their size (-1
  // for sizes that differ), the encoding, how many the spacing of those
  // read leaves room for, and the IDs that never checked out.
  struct Count {
    int sectors = 0;
    int n = -1;
    flux::Encoding encoding = flux::Encoding::kNone;
    int expected = 0;
    int unread = 0;
  };
  std::array<Count, kTracks> counts_{};
  // The tracks with fewer sectors than their neighbours or their spacing
  // show, each a note.
  void ShortTracks();
  int corrected_ = 0;  // sectors corrected at a cell
  bool keep_hard_flux_ = false;
  std::size_t kept_values_ = 0;
  bool kept_full_ = false;
};

// One track of several dumps of a disk decoded as one: each dump's
// revolutions after the last one's, its times in the first one's clock,
// so that all of them take part in reading every sector.
flux::DecodedTrack DecodeTogether(const std::vector<const Conversion::TrackFlux*>& dumps);

}  // namespace mektarn
