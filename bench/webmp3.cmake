# The web player's conversion against sox, and the cache's answer times.
add_executable(bench_webmp3 ${CMAKE_CURRENT_LIST_DIR}/webmp3/WebMp3Bench.cpp)
target_link_libraries(bench_webmp3 PRIVATE phonark_web benchmark::benchmark)
