# The giac peer driver, built only when Debian's libgiac-dev is installed.
find_path(GIAC_INCLUDE_DIR giac/giac.h)
find_library(GIAC_LIBRARY giac)
if(GIAC_INCLUDE_DIR AND GIAC_LIBRARY)
  add_executable(giac_gbasis ${CMAKE_CURRENT_LIST_DIR}/giac_gbasis.cpp)
  # giac headers predate C++20 (template-id constructors).
  set_target_properties(giac_gbasis PROPERTIES CXX_STANDARD 17)
  target_include_directories(giac_gbasis PRIVATE ${GIAC_INCLUDE_DIR})
  target_compile_definitions(giac_gbasis PRIVATE HAVE_CONFIG_H IN_GIAC)
  target_link_libraries(giac_gbasis PRIVATE ${GIAC_LIBRARY} ${GMP_LIBRARY})
endif()
