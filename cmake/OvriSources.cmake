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
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "UNIT" "DEPS;SEES")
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
    ovri_layer_view(${target} ${dir} ${arg_SEES})
    target_link_libraries(${target} PUBLIC ${arg_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${arg_DEPS})
  endif()
endfunction()

# What a layer's code can include, and what its users can. A layer sees the
# whole of its own folder and only the headers at the top of the folders
# below it: never a folder above it, never another layer's "internal/". Its
# users see its top headers. The views are folders of links in the build
# tree, so that an include the layers forbid fails to compile.
function(ovri_view_headers view layer)
  file(MAKE_DIRECTORY "${view}/${layer}")
  file(GLOB headers "${PROJECT_SOURCE_DIR}/${layer}/*.h")
  foreach(h IN LISTS headers)
    get_filename_component(name "${h}" NAME)
    file(CREATE_LINK "${h}" "${view}/${layer}/${name}" SYMBOLIC)
  endforeach()
endfunction()

function(ovri_layer_view target layer)
  set(own "${CMAKE_BINARY_DIR}/include-views/${layer}")
  set(public "${CMAKE_BINARY_DIR}/include-views/${layer}-public")
  file(REMOVE_RECURSE "${own}" "${public}")
  file(MAKE_DIRECTORY "${own}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${layer}" "${own}/${layer}" SYMBOLIC)
  foreach(lower IN LISTS ARGN)
    ovri_view_headers("${own}" ${lower})
  endforeach()
  ovri_view_headers("${public}" ${layer})
  target_include_directories(${target} PRIVATE "${own}" INTERFACE "${public}")
endfunction()
