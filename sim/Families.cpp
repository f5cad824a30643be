// The families the simulator knows and the generator of each one's stream.
#include "sim/UnitStream.h"

#include "sim/KmStream.h"
#include "sim/Km4Stream.h"
#include "sim/E1Stream.h"
#include "sim/KtStream.h"
#include "sim/KvoStream.h"

namespace sim {
namespace {

struct FamilyStream {
    const char* family;
    StreamMaker make;  // nullptr: the fill stream
};

// One line per family. A family whose byte stream is built names its
// generator here; the scripts name the families by these words.
constexpr FamilyStream kFamilies[] = {
    {"kvo", MakeKvoStream}, {"kt", MakeKtStream}, {"kts", MakeKtStream}, {"ks", MakeE1Stream},
    {"kss", MakeE1Stream}, {"km", MakeKmStream}, {"km4", MakeKm4Stream}, {"other", nullptr},
};

const FamilyStream* Find(std::string_view family) {
    for (const auto& f : kFamilies)
        if (family == f.family) return &f;
    return nullptr;
}

}  // namespace

bool UnitStream::Command(const std::vector<std::string>& words, std::string* error) {
    if (error)
        *error =
            "this unit's stream takes no commands" + (words.empty() ? std::string() : " (" + words[0] + ")");
    return false;
}

bool IsKnownFamily(std::string_view family) {
    return Find(family) != nullptr;
}

std::unique_ptr<UnitStream> MakeUnitStream(const UnitSpec& unitSpec) {
    const FamilyStream* f = Find(unitSpec.family);
    if (f && f->make) return f->make(unitSpec);
    return std::make_unique<FillStream>(unitSpec.fill);
}

}  // namespace sim
