# bench_e1: the E1 units' framings and channel engine against real time.
add_executable(bench_e1 ${CMAKE_CURRENT_SOURCE_DIR}/e1/E1Bench.cpp)
target_link_libraries(bench_e1 PRIVATE phonark_service phonark_sim benchmark::benchmark)
