# bench_capture: 40 forwarded A-law calls from a 60 s capture file through
# the file capture, the frame dispatch and the call files, against tcpdump.
add_executable(bench_capture ${CMAKE_CURRENT_SOURCE_DIR}/capture/CaptureBench.cpp)
target_link_libraries(bench_capture PRIVATE phonark_service phonark_sim benchmark::benchmark)
