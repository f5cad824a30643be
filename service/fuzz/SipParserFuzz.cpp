// Fuzz target for the Sip parser: any message, alone and in a row.
#include "service/fuzz/ParserFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return parser_fuzz::Run(service::ParseSip, data, size);
}
