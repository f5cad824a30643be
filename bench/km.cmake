# bench_km: one KM unit with four lines in calls against real time, and the
# caller-number decoding of a worst-case window.
add_executable(bench_km ${CMAKE_CURRENT_SOURCE_DIR}/km/KmBench.cpp)
target_link_libraries(bench_km PRIVATE phonark_service phonark_sim benchmark::benchmark)
