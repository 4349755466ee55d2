add_executable(rimbel_bench ${CMAKE_CURRENT_LIST_DIR}/rimbel_bench.cpp)
target_link_libraries(rimbel_bench PRIVATE rimbel)
add_executable(rimbel_shift_bench ${CMAKE_CURRENT_LIST_DIR}/rimbel_shift_bench.cpp)
target_link_libraries(rimbel_shift_bench PRIVATE rimbel)
