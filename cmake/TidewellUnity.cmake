# Unity builds (CMAKE_UNITY_BUILD, which scripts/test turns on for its sanitizer builds): a
# target's files are compiled eight at a time as one, so the standard library's, boost's and Qt's
# headers are parsed once per eight files instead of once per file; parsing is most of a file's
# compile. The files listed in unity-skip.txt define helpers under the same names as a file
# beside them (in anonymous namespaces, as each file's own) and are compiled alone.
if(NOT CMAKE_UNITY_BUILD)
  return()
endif()
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/unity-skip.txt tidewell_unity_skip REGEX "^[^#]")
foreach(file IN LISTS tidewell_unity_skip)
  # A file's properties belong to the folder whose CMakeLists.txt made the target: the nearest
  # one above the file.
  get_filename_component(dir ${PROJECT_SOURCE_DIR}/${file} DIRECTORY)
  while(NOT EXISTS ${dir}/CMakeLists.txt)
    get_filename_component(dir ${dir} DIRECTORY)
  endwhile()
  set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${dir}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
