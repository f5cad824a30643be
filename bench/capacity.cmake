# bench_capacity: PKService at the register files' capacity (25 KT and 5 KS
# units, every channel in a call) against the unit simulator, as shares of
# one core of each process.
add_executable(bench_capacity ${CMAKE_CURRENT_SOURCE_DIR}/capacity/CapacityBench.cpp)
target_link_libraries(bench_capacity PRIVATE phonark_service benchmark::benchmark)
add_dependencies(bench_capacity PKService pkunitsim)
target_compile_definitions(bench_capacity PRIVATE PK_SERVICE="$<TARGET_FILE:PKService>"
                                                  PK_UNITSIM="$<TARGET_FILE:pkunitsim>")
