add_executable(f4_bench ${CMAKE_CURRENT_LIST_DIR}/f4_bench.cpp)
target_link_libraries(f4_bench PRIVATE tarvik_driver kelvo)
add_executable(trace_bench ${CMAKE_CURRENT_LIST_DIR}/trace_bench.cpp)
target_link_libraries(trace_bench PRIVATE tarvik_driver kelvo)
