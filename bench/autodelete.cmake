# bench_autodelete: the age pass over a large code-made archive against
# find -delete and sqlite3 on an identical copy; the longest hold of
# "mutexconv" and the delay of a recording filed meanwhile.
add_executable(bench_autodelete ${CMAKE_CURRENT_LIST_DIR}/autodelete/AutoDeleteBench.cpp)
target_link_libraries(bench_autodelete PRIVATE phonark_manager phonark_sim benchmark::benchmark)
