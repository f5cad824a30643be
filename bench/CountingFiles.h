// Call files for the benchmarks: a sink that only counts what it is given.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "service/KtDecoder.h"

namespace bench {

class CountingFiles : public service::KtCallFiles {
  public:
    Result Begin(int, std::string& path) override {
        path = "call";
        return Result::Ok;
    }
    Result Append(int, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) override {
        bytes += a.size() + b.size();
        return Result::Ok;
    }
    void End(int) override { ++calls; }
    std::uint64_t bytes = 0;
    std::uint64_t calls = 0;
};

}  // namespace bench
