# What `cmake --graphviz` draws: the program's libraries and the Qt modules and
# system libraries they link, without tests, benchmarks and per-target files.
set(GRAPHVIZ_GRAPH_NAME "KOVAL")
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS
    ".*_tests$" ".*_bench$" "benchsupport" "testsupport" "faultserver" "soak_worker" "GTest::.*"
    "benchmark::.*" "Qt6::Test" "Qt6::moc" "Qt6::Platform" "Wrap.*" "OpenGL::.*" "Threads::Threads")
