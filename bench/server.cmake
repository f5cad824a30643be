# bench_server: ServerProbe round trips against a bare thread-per-connection
# server, and logins with a full register.
if(TARGET phonark_server)
  add_executable(bench_server ${CMAKE_CURRENT_LIST_DIR}/server/ServerBench.cpp)
  target_link_libraries(bench_server PRIVATE phonark_server phonark_sim benchmark::benchmark)
endif()
