# How the program's own targets (under src/ and tools/) compile: as unity builds, on precompiled
# Qt and standard headers. A first build of the program on two cores then takes a fraction of the
# time of one compiler run per file that parses Qt's headers anew each time. Both build folders
# (run.sh's and test.sh's) build them so, so the test command catches two files that cannot share
# a unit. The tests and benchmarks compile file by file as before.
option(APP7316_UNITY_BUILD "Compile the program's targets as unity builds" ON)
option(APP7316_PRECOMPILED_HEADERS "Compile the program's targets on precompiled Qt headers" ON)

# Files whose file-local names clash with another file of their target: each compiles on its own.
set(app7316_unity_alone
  src/forms/Form3/Form3Commands.cpp
  tools/schema/Check.cpp)

# Files compiled without the precompiled header: GCC 12 sees a std::string copy there as out of
# bounds (-Warray-bounds) when the header comes precompiled, and not otherwise.
set(app7316_pch_skip
  src/components/positions/PgPositionRows.cpp)

# Targets compiled without it: the first libraries of the program, which need only Qt Core; they
# compile on the second core while the first precompiles the header, which nothing else could.
set(app7316_pch_not_for app_common app_toolkit)

# The headers nearly every file of the program includes, precompiled once for all its libraries.
# GCC takes a precompiled header only where the macros it depends on match: it is made with
# Qt Core's macros alone (every target has them; the Qt module macros of the others, such as
# QT_WIDGETS_LIB, are read by no header here), and with the include folders of the other modules.
# A window's logic still cannot include a widget header: its target lacks that include folder.
set(app7316_pch_headers
  <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant> <QtCore/QObject> <QtCore/QRegularExpression>
  <QtCore/QCoreApplication> <QtCore/QLocale> <QtCore/QDateTime> <QtCore/QFile> <QtCore/QDir>
  <QtSql/QSqlDatabase> <QtSql/QSqlQuery> <QtSql/QSqlError> <QtSql/QSqlDriver>
  <QtWidgets/QWidget> <QtWidgets/QDialog> <QtWidgets/QApplication> <QtWidgets/QTreeView>
  <QtWidgets/QHeaderView> <QtWidgets/QPushButton> <QtWidgets/QComboBox> <QtWidgets/QLineEdit>
  <QtWidgets/QLabel> <QtGui/QKeyEvent>
  <memory> <functional> <algorithm> <vector> <optional> <string> <cstdint> <cmath> <limits> <utility>)

# Whether a source of `target` (or the header beside it, which moc reads too) declares a class for
# moc. Only a question of speed: moc's file of a target without one is empty.
function(app7316_has_moc_classes target result)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(found FALSE)
  foreach(src IN LISTS sources)
    if(src MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
    cmake_path(REPLACE_EXTENSION path LAST_ONLY ".h" OUTPUT_VARIABLE header)
    foreach(f ${path} ${header})
      if(EXISTS ${f})
        file(STRINGS ${f} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
        if(hits)
          set(found TRUE)
          break()
        endif()
      endif()
    endforeach()
    if(found)
      break()
    endif()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# The targets defined in the folders under src/ and tools/.
function(app7316_program_targets dir out)
  set(targets)
  if(dir MATCHES "^${CMAKE_SOURCE_DIR}/(src|tools)(/|$)")
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    app7316_program_targets(${d} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
app7316_program_targets(${CMAKE_SOURCE_DIR} program_targets)


if(APP7316_PRECOMPILED_HEADERS)
  # A small library carries the precompiled header; the program's targets reuse it.
  add_library(app7316_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  set_target_properties(app7316_pch PROPERTIES AUTOMOC OFF)
  target_link_libraries(app7316_pch PRIVATE Qt6::Core app7316_warnings)
  target_include_directories(app7316_pch SYSTEM PRIVATE
    $<TARGET_PROPERTY:Qt6::Sql,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
  target_precompile_headers(app7316_pch PRIVATE ${app7316_pch_headers})
endif()

foreach(t IN LISTS program_targets)
  get_target_property(type ${t} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR t STREQUAL "app7316_pch")
    continue()
  endif()
  if(APP7316_UNITY_BUILD)
    # One unit per target: the templates the files share are instantiated and optimised once.
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  # The files of the lists above that belong to this target.
  get_target_property(dir ${t} SOURCE_DIR)
  get_target_property(sources ${t} SOURCES)
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
    if(APP7316_UNITY_BUILD AND relative IN_LIST app7316_unity_alone)
      set_source_files_properties(${path} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    if(APP7316_PRECOMPILED_HEADERS AND relative IN_LIST app7316_pch_skip)
      set_source_files_properties(${path} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(APP7316_PRECOMPILED_HEADERS AND NOT t IN_LIST app7316_pch_not_for)
    target_precompile_headers(${t} REUSE_FROM app7316_pch)
    # An empty moc file compiles faster without loading the precompiled header.
    app7316_has_moc_classes(${t} moc_classes)
    if(NOT moc_classes)
      get_target_property(bin ${t} BINARY_DIR)
      set_source_files_properties(${bin}/${t}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${t}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endif()
endforeach()
