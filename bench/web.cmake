# The web pages under load, against a bare cpp-httplib server.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(bench_web ${CMAKE_CURRENT_LIST_DIR}/web/WebBench.cpp)
target_link_libraries(bench_web PRIVATE phonark_webserver PkgConfig::BENCH_HTTPLIB benchmark::benchmark)
