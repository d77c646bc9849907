// KryoFlux stream files (trackCC.H.raw, one a track and side), decoded
// into a D88 image in memory. A set is given as its folder or as any one
// of its files; either way every file of the set in that folder is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flux_disk.h"
#include "made_image.h"

namespace mektarn {

// A file that starts with an out-of-band block of a stream: 0x0D, a known
// block type and a size that fits the file.
bool IsKryoFlux(const ReadAt& read, std::int64_t size);

// A folder (path in UTF-8) that holds at least one file named like a
// stream file of a set.
bool IsKryoFluxFolder(const std::string& path);

// The cylinder and head a stream file's name gives (trackCC.H.raw); false
// for any other name. name is the file's name without its folder.
bool KryoFluxTrackOfName(const std::string& name, int& cylinder, int& head);

// Decodes the set that source.path (UTF-8) names, a folder or one of its
// files, for the track indexes source.wanted_tracks names, or all of them.
// A file whose name gives no track is read alone as cylinder 0, head 0.
// The files are opened by name; source's reads are not used.
Conversion KryoFluxToD88(const Source& source);

// The same for a set held in memory (the stream files of an archive's
// folder): each file's track is told by its name without its folders.
Conversion KryoFluxFilesToD88(const std::vector<MemoryFile>& files,
                              const std::vector<bool>* wanted_tracks);

// Fills track with the flux of one stream file's bytes; a damaged stream
// gives what came before the damage and a note. positions is room the
// reading uses, kept from one file to the next.
void ReadKryoFluxStream(const std::uint8_t* data, std::size_t size, flux::FluxTrack& track,
                        std::vector<std::uint32_t>& positions, std::string& note);

}  // namespace mektarn
