// The revolutions of a track merged: each sector ID once, its data from
// the first revolution that read it good, the rest kept as doubts. Reads
// of later passes only fill in what the first pass left: a sector the
// first pass read good keeps that data, so a good dump reads the same
// whatever passes a hard one needs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "flux_decoder.h"

namespace mektarn::flux {
namespace {

// A bit whose revolutions weigh up to less than this (in 128ths of a
// cell; a lone doubtful transition gives 64 less how far it fell from the
// middle of its cell) may be corrected: a transition at least 40/128 of a
// cell off. A bit two revolutions agree on weighs 64 or more and never is.
constexpr int kCorrectBelow = 24;
// The least certain bits tried one at a time, and the fewest of those
// tried two at a time. Every try is a guess that a wrong field could pass
// with a chance of one in 65536, so the tries are few and only where the
// timing points: at most 12 + 10 = 22 of them for a field. A CRC-16 tells
// every error of up to three bits from none, so of single corrections at
// most one can make the CRC check, and one found stands alone; two at a
// time two different pairs could, and then neither is taken.
constexpr std::size_t kSingleTries = 12;
constexpr std::size_t kPairTries = 5;
// The clock cells a read may break and still be corrected: a few
// transitions out of place break a few, a loop that slipped breaks
// hundreds, and its bytes are no near miss of the truth.
constexpr int kMaxViolations = 4;
// Bad reads of one sector combined at most.
constexpr std::size_t kMaxCombined = 8;

bool BitOf(const std::uint8_t* bytes, std::uint32_t bit) {
  return (bytes[bit >> 3] >> (7 - (bit & 7))) & 1;
}
void Flip(std::vector<std::uint8_t>& bytes, std::uint32_t bit) {
  bytes[bit >> 3] = static_cast<std::uint8_t>(bytes[bit >> 3] ^ (0x80u >> (bit & 7)));
}

}  // namespace

bool TrackDecoder::Wanting() const { return wanting_ || !result_.unread_ids.empty(); }

bool TrackDecoder::Recover(const std::vector<std::size_t>& bad, DecodedSector& s) {
  // The reads of one pass only: two passes over the same revolution share
  // its flux and so its errors, and would outvote the other revolutions.
  for (int pass = 1; pass < kPasses; ++pass) {
    std::vector<const Read*> rs;
    for (const std::size_t i : bad) {
      const Read& r = reads_[i];
      if (r.pass != pass || r.data != 0) continue;
      if (!rs.empty() && (r.data_length != rs[0]->data_length || r.deleted != rs[0]->deleted)) continue;
      rs.push_back(&r);
      if (rs.size() == kMaxCombined) break;
    }
    if (!rs.empty() && RecoverFrom(rs, s)) return true;
  }
  return false;
}

bool TrackDecoder::RecoverFrom(const std::vector<const Read*>& rs, DecodedSector& s) {
  const std::size_t bytes = rs[0]->data_length + 2;
  const std::uint8_t mark = rs[0]->deleted ? 0xF8 : 0xFB;
  const std::uint16_t start = result_.encoding == Encoding::kMfm ? 0xCDB4 : 0xFFFF;
  const std::uint16_t mark_crc = Crc16(start, &mark, 1);
  // Every check counts against the track's budget; once it is spent,
  // none passes, so that a track of many bad fields costs a bounded time.
  const auto checks = [&](const std::vector<std::uint8_t>& b) {
    if (b.size() > guess_bytes_left_) {
      guess_bytes_left_ = 0;
      return false;
    }
    guess_bytes_left_ -= b.size();
    return Crc16(mark_crc, b.data(), b.size()) == 0;
  };
  // How sure each read is of a bit: 64 unless a doubt of it says less.
  const auto sure = [this](const Read& r, std::uint32_t bit) {
    const BitDoubt* from = bit_doubts_.data() + r.doubts_at;
    const BitDoubt* to = from + r.doubts_count;
    const BitDoubt* it = std::lower_bound(from, to, bit, [](const BitDoubt& d, std::uint32_t b) {
      return d.bit < b;
    });
    int least = 64;
    for (; it != to && it->bit == bit; ++it) least = std::min<int>(least, it->sure);
    return least;
  };
  // The bits any read doubts or the reads differ on: each weighed by the
  // reads, the heavier side taken.
  std::vector<std::uint32_t> bits;
  for (const Read* r : rs) {
    for (std::size_t k = 0; k < r->doubts_count; ++k) bits.push_back(bit_doubts_[r->doubts_at + k].bit);
  }
  for (std::size_t b = 0; b < bytes && rs.size() > 1; ++b) {
    std::uint8_t differ = 0;
    const std::uint8_t first = pool_[rs[0]->data_at + b];
    for (std::size_t k = 1; k < rs.size(); ++k) differ = static_cast<std::uint8_t>(differ | (first ^ pool_[rs[k]->data_at + b]));
    for (std::uint32_t j = 0; j < 8; ++j) {
      if (differ & (0x80u >> j)) bits.push_back(static_cast<std::uint32_t>(b * 8 + j));
    }
  }
  std::sort(bits.begin(), bits.end());
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  std::vector<std::uint8_t> made(pool_.begin() + static_cast<std::ptrdiff_t>(rs[0]->data_at),
                                 pool_.begin() + static_cast<std::ptrdiff_t>(rs[0]->data_at + bytes));
  struct Weighed {
    std::uint32_t bit;
    int margin;
  };
  std::vector<Weighed> doubtful;
  bool differs_from_all = false;
  for (const std::uint32_t bit : bits) {
    int score = 0;
    for (const Read* r : rs) score += (BitOf(pool_.data() + r->data_at, bit) ? 1 : -1) * sure(*r, bit);
    if (score != 0 && (score > 0) != BitOf(made.data(), bit)) {
      Flip(made, bit);
      differs_from_all = true;
    }
    const int margin = score < 0 ? -score : score;
    if (margin < kCorrectBelow) doubtful.push_back({bit, margin});
  }
  int violations = 0;
  for (const Read* r : rs) violations = std::max(violations, r->violations);
  // Made from the reads but like none of them, it is a new guess.
  if (rs.size() > 1 && differs_from_all && checks(made)) {
    s.combined = static_cast<int>(rs.size());
  } else if (violations > kMaxViolations) {
    return false;
  } else {
    std::stable_sort(doubtful.begin(), doubtful.end(),
                     [](const Weighed& a, const Weighed& b) { return a.margin < b.margin; });
    if (doubtful.size() > kSingleTries) doubtful.resize(kSingleTries);
    std::vector<std::uint32_t> found;
    int matches = 0;
    for (const Weighed& w : doubtful) {
      Flip(made, w.bit);
      if (checks(made)) {
        ++matches;
        found = {w.bit};
      }
      Flip(made, w.bit);
    }
    if (matches == 0) {
      const std::size_t n = std::min(doubtful.size(), kPairTries);
      for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
          Flip(made, doubtful[a].bit);
          Flip(made, doubtful[b].bit);
          if (checks(made)) {
            ++matches;
            found = {doubtful[a].bit, doubtful[b].bit};
          }
          Flip(made, doubtful[a].bit);
          Flip(made, doubtful[b].bit);
        }
      }
    }
    if (matches != 1) return false;
    for (const std::uint32_t bit : found) Flip(made, bit);
    std::sort(found.begin(), found.end());
    s.corrected = found;
    if (rs.size() > 1 && differs_from_all) s.combined = static_cast<int>(rs.size());
  }
  s.pass = rs[0]->pass;
  s.deleted = rs[0]->deleted ? 0x10 : 0x00;
  s.status = s.deleted;
  s.data_revolution = rs[0]->revolution;
  s.data.assign(made.begin(), made.end() - 2);
  return true;
}

void TrackDecoder::Spacing() {
  // The revolution of one pass that read the most IDs good: its cells
  // are counted by one loop throughout, where another pass over a
  // drifting stretch may have counted more or fewer.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> got;  // (pass, revolution) << 32 | offset, id
  for (const Read& r : reads_) {
    if (!r.id_ok || r.revolution < 0) continue;
    const std::uint64_t group = (std::uint64_t{static_cast<std::uint32_t>(r.pass)} << 16) |
                                static_cast<std::uint32_t>(r.revolution & 0xFFFF);
    got.emplace_back((group << 32) | r.offset, r.id);
  }
  if (got.size() < 3) return;
  std::sort(got.begin(), got.end());
  std::size_t best_from = 0, best_to = 0, best_ids = 0;
  for (std::size_t from = 0; from < got.size();) {
    std::size_t to = from;
    while (to < got.size() && got[to].first >> 32 == got[from].first >> 32) ++to;
    std::vector<std::uint32_t> ids;
    for (std::size_t i = from; i < to; ++i) ids.push_back(got[i].second);
    std::sort(ids.begin(), ids.end());
    const auto distinct = static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
    if (distinct > best_ids) {
      best_ids = distinct;
      best_from = from;
      best_to = to;
    }
    from = to;
  }
  // Sectors of one size follow each other at one pitch, the usual gap
  // between two IDs (half of them at it or closer): a gap of two pitches
  // or more held sectors of its own. A pitch shorter than a sector's
  // fields is no pitch, but IDs of something else.
  const std::uint32_t n = got[best_from].second & 0xFF;
  std::vector<std::uint64_t> gaps;
  for (std::size_t i = best_from; i < best_to; ++i) {
    if ((got[i].second & 0xFF) != n || n > 7) return;
    if (i > best_from && got[i].second != got[i - 1].second) {
      gaps.push_back((got[i].first & 0xFFFFFFFFu) - (got[i - 1].first & 0xFFFFFFFFu));
    }
  }
  if (gaps.size() < 2) return;
  std::vector<std::uint64_t> sorted = gaps;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>((sorted.size() - 1) / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  const std::uint64_t pitch = *middle;
  if (pitch / 16 < (std::uint64_t{128} << n) + 62) return;
  int spaced = static_cast<int>(best_ids);
  for (const std::uint64_t gap : gaps) {
    const std::uint64_t pitches = (2 * gap + pitch) / (2 * pitch);
    if (pitches >= 2) spaced += static_cast<int>(std::min<std::uint64_t>(pitches - 1, 65535));
  }
  result_.spaced_sectors = std::max(result_.spaced_sectors, spaced);
}

void TrackDecoder::Merge() {
  struct Entry {
    std::uint32_t id;
    std::uint32_t first_place;
    int pass;                        // the first that named it
    std::vector<std::size_t> reads;  // of that pass: indexes into reads_
    std::vector<std::size_t> all;    // of every pass, in pass order
  };
  std::vector<Entry> entries;
  std::unordered_map<std::uint32_t, std::size_t> by_id;
  wanting_ = false;
  // Per pass, the good ID reads of each sector: one short of a whole
  // revolution says noise hid it there.
  std::unordered_map<std::uint64_t, int> id_reads;
  int last_pass = 0;
  for (std::size_t i = 0; i < reads_.size(); ++i) {
    const Read& read = reads_[i];
    last_pass = std::max(last_pass, read.pass);
    if (!read.id_ok) continue;
    ++id_reads[(std::uint64_t{static_cast<std::uint32_t>(read.pass)} << 32) | read.id];
    const auto [it, fresh] = by_id.emplace(read.id, entries.size());
    if (fresh) entries.push_back({read.id, read.place, read.pass, {}, {}});
    Entry& e = entries[it->second];
    e.all.push_back(i);
    // The first pass that named it gives where and how often.
    if (read.pass == e.pass) e.reads.push_back(i);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.first_place < b.first_place;
  });
  // Room for a whole sector between two IDs (more than its data field
  // and the bytes about it take, by a sector of 128 bytes and its own)
  // says one was not seen at all.
  if (rev_start_.size() >= 2) {
    const std::uint64_t rev_bytes =
        (rev_start_.back() - rev_start_.front()) / (rev_start_.size() - 1) / 16;
    for (std::size_t k = 1; k < entries.size(); ++k) {
      const std::uint64_t gap = (entries[k].first_place - entries[k - 1].first_place) * rev_bytes >> 16;
      const std::uint64_t taken = (std::uint64_t{128} << (entries[k - 1].id & 7)) + 62;
      if (gap > taken + 128 + 62 + 64) wanting_ = true;
    }
  }
  result_.spaced_sectors = static_cast<int>(entries.size());
  Spacing();

  for (const Entry& e : entries) {
    DecodedSector s;
    s.c = static_cast<std::uint8_t>(e.id >> 24);
    s.h = static_cast<std::uint8_t>(e.id >> 16);
    s.r = static_cast<std::uint8_t>(e.id >> 8);
    s.n = static_cast<std::uint8_t>(e.id);
    s.first_revolution = reads_[e.reads.front()].revolution;
    s.reads = static_cast<int>(e.reads.size());
    const auto most = id_reads.find((std::uint64_t{static_cast<std::uint32_t>(last_pass)} << 32) | e.id);
    if (std::max(s.reads, most == id_reads.end() ? 0 : most->second) < result_.revolutions) {
      wanting_ = true;
    }
    const std::vector<std::size_t>& all = e.all;
    const Read* chosen = nullptr;
    for (const std::size_t i : all) {
      if (reads_[i].data == 1) {
        chosen = &reads_[i];
        break;
      }
    }
    if (chosen != nullptr) {
      s.pass = chosen->pass;
    } else if (Recover(all, s)) {
      result_.sectors.push_back(std::move(s));
      continue;
    } else {
      wanting_ = true;
      // The data most revolutions of the first pass that has any agree
      // on; the first of a tie.
      int data_pass = -1;
      for (const std::size_t i : all) {
        if (reads_[i].data == 0 && data_pass < 0) data_pass = reads_[i].pass;
      }
      struct Group {
        const Read* first;
        std::size_t votes;
      };
      std::vector<Group> groups;
      // The CRC of the bytes tells most differing copies apart at once.
      std::unordered_multimap<std::uint16_t, std::size_t> by_crc;
      for (const std::size_t i : all) {
        const Read& read = reads_[i];
        if (read.data != 0 || read.pass != data_pass) continue;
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
    // Those of the first pass: a later one reads the same places again.
    if (read.id_ok || read.pass != 0) continue;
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
