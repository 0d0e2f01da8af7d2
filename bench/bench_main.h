#pragma once

// The main of a benchmark program: the benchmarks run with a Qt application of the given kind
// alive, since the code they measure posts events and creates Qt objects.
#include <benchmark/benchmark.h>

namespace kestrune::bench {

template <typename Application> int runBenchmarks(int argc, char** argv) {
    Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kestrune::bench
