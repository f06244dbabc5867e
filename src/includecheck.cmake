# Run by the build (cmake -P): fails when a source under ROOT includes a path that climbs out of
# its folder ("../web/cc.h"). Such an include is found relative to the including file, past the
# layer folders that keep each layer to the layers it may use. STAMP is written when all pass.
file(GLOB_RECURSE sources "${ROOT}/*.h" "${ROOT}/*.cpp")
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(line MATCHES "[<\"]([^>\"]*)[>\"]")
      set(path "${CMAKE_MATCH_1}")
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        file(RELATIVE_PATH rel "${ROOT}" "${source}")
        string(APPEND found "\n  src/${rel}: ${line}")
      endif()
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "An include climbs out of its folder; write it from src/ "
                      "(\"engine/filedigest.h\"), as its layer may use:${found}")
endif()
file(TOUCH "${STAMP}")
