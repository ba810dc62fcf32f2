// Edge coverage for libFuzzer from the project's own compiler. GCC instruments every basic
// block with a call to __sanitizer_cov_trace_pc, which today's libFuzzer no longer serves; the
// link redirects those calls here (-Wl,--wrap), and each one bumps a counter chosen by the
// caller's address. libFuzzer reads counters placed in the section below as extra coverage.
// Integer comparisons reach libFuzzer directly through GCC's trace-cmp hooks; GCC also reports
// floating-point comparisons, which libFuzzer has no hook for, so they are ignored here.
#include <cstdint>

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used))
std::uint8_t telvix_contadores_cobertura[1 << 16];

void __wrap___sanitizer_cov_trace_pc() {
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    pc ^= pc >> 17;
    pc *= 0x9E3779B97F4A7C15ull;
    telvix_contadores_cobertura[pc >> 48]++;
}

void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
