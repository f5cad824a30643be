# bench_km4: one KM4 unit with four lines in calls against real time, over
# USB (framer and unit logic) and as Ethernet frames through the frame
# dispatch.
add_executable(bench_km4 ${CMAKE_CURRENT_SOURCE_DIR}/km4/Km4Bench.cpp)
target_link_libraries(bench_km4 PRIVATE phonark_service phonark_sim benchmark::benchmark)
