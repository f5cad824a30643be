# bench_voip: 40 concurrent VoIP calls through the RTP path into real files,
# against real time.
add_executable(bench_voip ${CMAKE_CURRENT_SOURCE_DIR}/voip/VoipBench.cpp)
target_link_libraries(bench_voip PRIVATE phonark_service benchmark::benchmark)
