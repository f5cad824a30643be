# bench_websearch: the web record search from a million index rows (against
# the sqlite3 tool running the same SELECT) and from an archive of 100,000
# records (against find and tail reading the same trailers).
if(TARGET phonark_webserver)
  add_executable(bench_websearch ${CMAKE_CURRENT_LIST_DIR}/websearch/WebSearchBench.cpp)
  target_link_libraries(bench_websearch PRIVATE phonark_webserver benchmark::benchmark)
endif()
