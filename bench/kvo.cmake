# bench_kvo: one KVO unit's stream with 40 concurrent calls (about 780 KB/s)
# through the reader's deframer, classifier and RTP path into real files,
# against real time.
add_executable(bench_kvo ${CMAKE_CURRENT_SOURCE_DIR}/kvo/KvoBench.cpp)
target_link_libraries(bench_kvo PRIVATE phonark_service phonark_sim benchmark::benchmark)
