# bench_records: the record query streamed to a console from a million index
# rows (against the sqlite3 tool running the same SELECT) and from an archive
# of 100,000 records (against find and tail reading the same trailers).
if(TARGET phonark_server)
  add_executable(bench_records ${CMAKE_CURRENT_LIST_DIR}/records/RecordsBench.cpp)
  target_link_libraries(bench_records PRIVATE phonark_server phonark_sim benchmark::benchmark)
endif()
