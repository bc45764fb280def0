# The licence notice files of the libraries the programs ship with: one JSON file per shared
# library that vuq_roraravu or vuq_roraravu_service names as NEEDED, and per third-party static
# archive linked into them (the global property VUQ_STATIC_THIRD_PARTY_LIBRARIES), with the version
# and licence texts of the Debian package that holds it. Written beside the programs as they are
# installed: <build>/share/licenses/vuq_roraravu for <build>/bin, and installed to
# <prefix>/share/licenses/vuq_roraravu, where the licences dialog looks from <prefix>/bin.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(VUQ_READELF readelf REQUIRED)

set(VUQ_LICENSES_DIR ${CMAKE_BINARY_DIR}/share/licenses/vuq_roraravu)
set(vuq_license_stamp ${CMAKE_BINARY_DIR}/license_notices.stamp)
get_property(vuq_static_libraries GLOBAL PROPERTY VUQ_STATIC_THIRD_PARTY_LIBRARIES)
set(vuq_static_args)
foreach(archive IN LISTS vuq_static_libraries)
  list(APPEND vuq_static_args --static ${archive})
endforeach()

add_custom_command(OUTPUT ${vuq_license_stamp}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/license_notices.py
          --output ${VUQ_LICENSES_DIR} --stamp ${vuq_license_stamp} ${vuq_static_args}
          $<TARGET_FILE:vuq_roraravu> $<TARGET_FILE:vuq_roraravu_service>
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/license_notices.py vuq_roraravu vuq_roraravu_service
  COMMENT "Writing the licence notices of the linked libraries"
  VERBATIM)
add_custom_target(vuq_license_notices ALL DEPENDS ${vuq_license_stamp})

install(DIRECTORY ${VUQ_LICENSES_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/vuq_roraravu
  FILES_MATCHING PATTERN "*.json")
