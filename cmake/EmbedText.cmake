# parlour_embed_text(<out.cpp> <namespace> NAME <symbol> FILE <path> [NAME ... FILE ...])
# Writes a C++ file that defines `extern const std::string_view <namespace>::<symbol>`
# for each file, holding its exact bytes. Regenerated when a file changes.
set(PARLOUR_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text_run.cmake)

function(parlour_embed_text out ns)
  set(names)
  set(files)
  set(expect NAME)
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "NAME" OR arg STREQUAL "FILE")
      set(expect ${arg})
    elseif(expect STREQUAL "NAME")
      list(APPEND names ${arg})
    else()
      list(APPEND files ${arg})
    endif()
  endforeach()
  string(REPLACE ";" "|" names_arg "${names}")
  string(REPLACE ";" "|" files_arg "${files}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${ns} "-DNAMES=${names_arg}" "-DFILES=${files_arg}"
            -P ${PARLOUR_EMBED_SCRIPT}
    DEPENDS ${files} ${PARLOUR_EMBED_SCRIPT}
    COMMENT "Embedding ${names}"
    VERBATIM)
endfunction()
