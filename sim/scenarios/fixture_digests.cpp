// The digest tables of the upgrader_fixture_digests build: the release
// digests plus that of the scenario file vyr-1.8.8.9, so the 1.8.8.9 origin
// path can run end to end. No real file has a release digest. This unit takes
// the place of the library's table unit in that one test binary; the
// production upgrader never links it.
#include <iterator>

#include "checks/version_digests.h"

namespace zel::upgrader::utils::sha1 {
namespace {

constexpr char const* kV1889[] = {
    "2c9ab057d77a7d36fb9688315bb8555650666d37", "e0b8f73b4ea2bc900115b5d4af5c26721d036855",
    "b820cbe4f2c8487bfe3d0402f75aa2f9c01e7a9a",  // sim/scenarios/vyr-1.8.8.9
};

constexpr char const* kV19xx[] = {
    "c09114325fd95f119ca9aac94df703f532009630", "4557ff58adf0cda98485fd9131ff0d8d794ac295",
    "03ef95aa7f04a9a2719ada6f8a4b06f3e7ea35e4", "dad319cbf33477723ec3948ca484af5f15550e82",
    "4ed490cf782ebc07206f2b84f44131804a683549", "92065e99842f40a88f237b03a74d684c3abd08ab",
    "245cda0752606dea438503f1248eaa35b192fd24",
};

}  // namespace

DigestTable const kVyrV1889Digests{kV1889, std::size(kV1889)};
DigestTable const kVyrV19xxDigests{kV19xx, std::size(kV19xx)};

}  // namespace zel::upgrader::utils::sha1
