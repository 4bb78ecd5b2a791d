// The one source of DoverazTestPch, the target that owns the precompiled
// header the tests and benchmarks share. It has nothing of its own to compile.
