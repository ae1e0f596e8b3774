# Every source file is told its own name as the error record and the
# "%s:%d" log prefix must show it: the path below its library's folder,
# without the extension (for example "external/external_auto_power_on_hw_set").
function(ovri_name_sources root)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs "${src}" ABSOLUTE)
    file(RELATIVE_PATH rel "${root}" "${abs}")
    string(REGEX REPLACE "\\.[^./]*$" "" name "${rel}")
    # A file that is one piece of a larger source unit carries the unit's name.
    if(DEFINED OVRI_UNIT_${name})
      set(name "${OVRI_UNIT_${name}}")
    endif()
    set_property(SOURCE "${abs}" APPEND PROPERTY COMPILE_DEFINITIONS "OVRI_SRC_NAME=\"${name}\"")
  endforeach()
endfunction()

# A library is every .cpp under its folder. With UNIT, the library is one
# source unit split over several files, and each of them carries its name.
function(ovri_library target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "UNIT" "DEPS")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    if(arg_UNIT)
      foreach(src IN LISTS srcs)
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/${dir}" "${src}")
        string(REGEX REPLACE "\\.[^./]*$" "" name "${rel}")
        set(OVRI_UNIT_${name} "${arg_UNIT}")
      endforeach()
    endif()
    ovri_name_sources("${PROJECT_SOURCE_DIR}/${dir}" ${srcs})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${arg_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${arg_DEPS})
  endif()
endfunction()
