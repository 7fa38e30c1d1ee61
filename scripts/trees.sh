# The clang trees of the test command, shared by scripts/sanitize.sh and scripts/fuzz.sh (sourced).
# build-asan/ carries ASan, UBSan and libFuzzer's coverage over the whole core: the ASan suite and
# the fuzz targets come out of one build.
asan_tree_options=(-DVELLICOR_ASAN=ON -DVELLICOR_FUZZ=ON
    -DVELLICOR_BUILD_PLUGIN=OFF -DVELLICOR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
# build-tsan/ carries the Standalone app too (its shell over the instrumented core: a few files),
# for the five-minute soak under ThreadSanitizer (host.soak_tsan).
tsan_tree_options=(-DVELLICOR_TSAN=ON
    -DVELLICOR_BUILD_PLUGIN=ON -DVELLICOR_PLUGIN_FORMATS=Standalone
    -DVELLICOR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
