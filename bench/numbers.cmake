# bench_numbers: the billing import of one appended record on a table of a
# million records against one of a hundred, and 10,000 CTI calls through the
# CTI reader against a plain loop that creates, renames and deletes as many
# files.
add_executable(bench_numbers ${CMAKE_CURRENT_LIST_DIR}/numbers/NumbersBench.cpp)
target_link_libraries(bench_numbers PRIVATE phonark_manager phonark_simfeeds benchmark::benchmark)
