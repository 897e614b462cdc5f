# TAVLO_UNITY: each target compiles its sources in batches of eight, one
# compiler run a batch, so the heavy headers (Qt, GoogleTest, the standard
# library) are parsed once a batch instead of once a file. CI sets it: the
# two builds take about half the processor time. Off by default, so a change
# to one file rebuilds one file.
option(TAVLO_UNITY "Compile each target's sources in batches (unity build)" OFF)
# 0 puts all of a target's sources in one batch: a quick way to find every
# pair of sources that cannot share one.
set(TAVLO_UNITY_BATCH 8 CACHE STRING "Sources a batch in a unity build")
if(TAVLO_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TAVLO_UNITY_BATCH})
  # Inside a batch every source is an included file, where GCC also reports
  # test fixtures kept in an anonymous namespace; on its own a source is the
  # main file and is not reported.
  add_compile_options(-Wno-subobject-linkage)
endif()

# Sources that keep file-local names another source of their target also
# uses, so they cannot share a batch. Called at the end of the top-level
# CMakeLists.txt, once every folder is known.
function(tavlo_unity_exclusions)
  if(NOT TAVLO_UNITY)
    return()
  endif()
  set(files
    platform/fs_ops.cpp
    platform/ntfs_move.cpp
    common/PageCodec.cpp
    common/UtilityExtensions/MalwareStatsDB.cpp
    common/UtilityExtensions/QuarantineEntry.cpp
    app/TestScriptProcesses.cpp
    app/pages/BHOPage.cpp
    app/pages/DupResultsPage.cpp
    app/pages/FileExtensionPage.cpp
    app/pages/IgnoreSettingsDlg.cpp
    app/pages/ProcessPage.cpp
    app/pages/RegistrySettingsDlg.cpp
    app/pages/SchedulePage.cpp
    app/pages/OptimizePage.cpp
    app/pages/RestorePage.cpp
    app/pages/ScanSettingsDlg.cpp
    common/UtilityExtensions/SQLiteWrapper.cpp
    maintenance/MaintIgnoreManager.cpp
    maintenance/PrivacyModule.cpp
    registry/RegistryCategory.cpp
    ui/ScanningProg.cpp
    ui/TabCtrl.cpp
    registry/CategoryFileAssociations.cpp
    registry/CategoryFileReferences.cpp
    registry/CategoryInstalledFiles.cpp
    tests/common/pagecodec_fault_test.cpp
    tests/common/UtilityExtensions/malware_stats_test.cpp
    tests/engine/malware_clean_test.cpp
    tests/app/bho_page_test.cpp
    tests/ui/trans_button_test.cpp
    tests/ui/tab_ctrl_test.cpp
    tests/ui/glass_button_test.cpp
    tests/registry/log_collect_test.cpp
    tests/support/WriteFaults.cpp
    # ntfs-3g's headers declare BOOL, GUID and the access rights too.
    tests/support/NtfsLibrary.cpp
  )
  # Source properties belong to the folder whose target compiles the file,
  # and some files are compiled by targets of other folders (tests, fuzz):
  # mark each in every folder.
  set(dirs ${CMAKE_SOURCE_DIR})
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${children})
    list(APPEND pending ${children})
  endwhile()
  list(TRANSFORM files PREPEND ${CMAKE_SOURCE_DIR}/)
  set_source_files_properties(${files} DIRECTORY ${dirs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
