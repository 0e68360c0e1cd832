# The adapters that drive the library from an app's own event loop: a header
# each, and an interface target each (TVQQ7Lib::Qt, TVQQ7Lib::GLib, TVQQ7Lib::Uv),
# made and installed only where its loop's library is found (found globally, so
# that the tests link it too). Each has an export set of its own, so that the
# package's config loads it only where its loop's library is found again; the
# library itself never depends on them.
find_package(Qt6 QUIET COMPONENTS Core GLOBAL)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TVQ_GLIB QUIET IMPORTED_TARGET GLOBAL glib-2.0)
  pkg_check_modules(TVQ_UV QUIET IMPORTED_TARGET GLOBAL libuv)
endif()

# tvq_add_adapter(NAME DEPENDENCY): the target TVQQ7Lib::NAME.
function(tvq_add_adapter name dependency)
  set(target TVQQ7Lib${name})
  add_library(${target} INTERFACE)
  add_library(TVQQ7Lib::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  target_link_libraries(${target} INTERFACE TVQQ7Lib ${dependency})
  install(TARGETS ${target} EXPORT ${target}Targets)
  install(EXPORT ${target}Targets NAMESPACE TVQQ7Lib:: DESTINATION ${cmake_dir}
    COMPONENT development)
endfunction()

if(TARGET Qt6::Core)
  tvq_add_adapter(Qt Qt6::Core)
endif()
if(TARGET PkgConfig::TVQ_GLIB)
  tvq_add_adapter(GLib PkgConfig::TVQ_GLIB)
endif()
if(TARGET PkgConfig::TVQ_UV)
  tvq_add_adapter(Uv PkgConfig::TVQ_UV)
endif()
