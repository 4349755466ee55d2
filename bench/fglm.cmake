add_executable(fglm_bench ${CMAKE_CURRENT_LIST_DIR}/fglm_bench.cpp)
target_link_libraries(fglm_bench PRIVATE fglm kelvo)
