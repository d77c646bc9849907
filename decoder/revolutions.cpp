// The revolutions of a track merged: each sector ID once, its data from
// the first revolution that read it good, the rest kept as doubts.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "flux_decoder.h"

namespace mektarn::flux {

void TrackDecoder::Merge() {
  struct Entry {
    std::uint32_t id;
    std::uint32_t first_offset;
    std::vector<std::size_t> reads;  // indexes into reads_, in stream order
  };
  std::vector<Entry> entries;
  std::unordered_map<std::uint32_t, std::size_t> by_id;
  for (std::size_t i = 0; i < reads_.size(); ++i) {
    const Read& read = reads_[i];
    if (!read.id_ok) continue;
    const auto [it, fresh] = by_id.emplace(read.id, entries.size());
    if (fresh) entries.push_back({read.id, read.offset, {}});
    entries[it->second].reads.push_back(i);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.first_offset < b.first_offset;
  });

  for (const Entry& e : entries) {
    DecodedSector s;
    s.c = static_cast<std::uint8_t>(e.id >> 24);
    s.h = static_cast<std::uint8_t>(e.id >> 16);
    s.r = static_cast<std::uint8_t>(e.id >> 8);
    s.n = static_cast<std::uint8_t>(e.id);
    s.first_revolution = reads_[e.reads.front()].revolution;
    s.reads = static_cast<int>(e.reads.size());
    const Read* chosen = nullptr;
    for (const std::size_t i : e.reads) {
      if (reads_[i].data == 1) {
        chosen = &reads_[i];
        break;
      }
    }
    if (chosen == nullptr) {
      // The data most revolutions agree on; the first of a tie.
      struct Group {
        const Read* first;
        std::size_t votes;
      };
      std::vector<Group> groups;
      // The CRC of the bytes tells most differing copies apart at once.
      std::unordered_multimap<std::uint16_t, std::size_t> by_crc;
      for (const std::size_t i : e.reads) {
        const Read& read = reads_[i];
        if (read.data != 0) continue;
        const std::uint8_t* bytes = pool_.data() + read.data_at;
        const std::uint16_t key = Crc16(0xFFFF, bytes, read.data_length);
        bool matched = false;
        const auto [from, to] = by_crc.equal_range(key);
        for (auto it = from; it != to && !matched; ++it) {
          Group& g = groups[it->second];
          if (g.first->data_length == read.data_length &&
              std::memcmp(pool_.data() + g.first->data_at, bytes, read.data_length) == 0) {
            ++g.votes;
            matched = true;
          }
        }
        if (!matched) {
          by_crc.emplace(key, groups.size());
          groups.push_back({&read, 1});
        }
      }
      std::size_t best_votes = 0;
      for (const Group& g : groups) {
        if (g.votes > best_votes) {
          best_votes = g.votes;
          chosen = g.first;
        }
      }
    }
    if (chosen != nullptr) {
      s.deleted = chosen->deleted ? 0x10 : 0x00;
      s.status = chosen->data == 1 ? s.deleted : 0xB0;
      s.data_revolution = chosen->revolution;
      const std::uint8_t* bytes = pool_.data() + chosen->data_at;
      s.data.assign(bytes, bytes + chosen->data_length);
    } else {
      s.status = 0xF0;
    }
    result_.sectors.push_back(std::move(s));
  }

  // ID fields that never checked out, where no good one was read: one per
  // place on the track, however many revolutions saw it.
  const std::size_t revs = rev_start_.size() < 2 ? 1 : rev_start_.size() - 1;
  const std::uint32_t rev_cells =
      rev_start_.size() < 2 ? cells_
                            : static_cast<std::uint32_t>((rev_start_.back() - rev_start_.front()) / revs);
  const std::uint32_t near = std::max<std::uint32_t>(rev_cells / 100, 160);
  std::vector<std::uint32_t> good;
  for (const Read& read : reads_) {
    if (read.id_ok) good.push_back(read.offset);
  }
  std::sort(good.begin(), good.end());
  const auto close_to = [near](std::uint32_t a, std::uint32_t b) {
    return (a > b ? a - b : b - a) <= near;
  };
  for (const Read& read : reads_) {
    if (read.id_ok) continue;
    const auto it = std::lower_bound(good.begin(), good.end(), read.offset > near ? read.offset - near : 0);
    if (it != good.end() && close_to(*it, read.offset)) continue;
    bool counted = false;
    for (UnreadId& u : result_.unread_ids) {
      if (close_to(u.offset, read.offset)) {
        ++u.reads;
        counted = true;
        break;
      }
    }
    if (counted || result_.unread_ids.size() >= 256) continue;
    UnreadId u;
    u.c = static_cast<std::uint8_t>(read.id >> 24);
    u.h = static_cast<std::uint8_t>(read.id >> 16);
    u.r = static_cast<std::uint8_t>(read.id >> 8);
    u.n = static_cast<std::uint8_t>(read.id);
    u.permille = rev_cells == 0 ? 0
                                : static_cast<int>(std::min<std::uint64_t>(
                                      999, static_cast<std::uint64_t>(read.offset) * 1000 / rev_cells));
    u.offset = read.offset;
    u.reads = 1;
    result_.unread_ids.push_back(u);
  }
  std::sort(result_.unread_ids.begin(), result_.unread_ids.end(),
            [](const UnreadId& a, const UnreadId& b) { return a.permille < b.permille; });
}

}  // namespace mektarn::flux
