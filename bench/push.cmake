# bench_push: event pushes to many consoles, with and without dead ones.
if(TARGET phonark_server)
  add_executable(bench_push ${CMAKE_CURRENT_LIST_DIR}/push/PushBench.cpp)
  target_link_libraries(bench_push PRIVATE phonark_server phonark_sim benchmark::benchmark)
endif()
