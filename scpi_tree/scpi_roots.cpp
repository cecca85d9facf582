// The root of the command tree: its subtrees in the order they are tried.
// First group: the common commands, CALCulate, CONFigure and MEASure,
// DIAGnostic, DISPlay, MEMory[n], OUTPut[n], SENSe and the optional
// [SOURce[n]:] branch; then STATus, SYSTem, UNIT, ABORt, INIT, TRIGger and the
// lower-case service words. A subtree joins by its table's line here.
#include "scpi_tree/scpi_tree.h"

#include "remote/scpi_parser.h"

extern const ScpiTable scpi_calc_table;
extern const ScpiTable scpi_conf_table;
extern const ScpiTable scpi_diag_table;
extern const ScpiTable scpi_diag_info_table;
extern const ScpiTable scpi_diag_cal_table;
extern const ScpiTable scpi_diag_board_table;
extern const ScpiTable scpi_diag_service_table;
extern const ScpiTable scpi_memory_table;
extern const ScpiTable scpi_sense_table;
extern const ScpiTable scpi_source_table;
extern const ScpiTable scpi_source_mod_table;
extern const ScpiTable scpi_source_avionics_table;
extern const ScpiTable scpi_source_list_table;
extern const ScpiTable scpi_system_table;
extern const ScpiTable scpi_legacy_table;

const ScpiTable* const scpi_tree_roots[] = {
    &scpi_common_table,
    &scpi_calc_table,
    &scpi_conf_table,
    &scpi_diag_table,
    &scpi_diag_info_table,
    &scpi_diag_cal_table,
    &scpi_diag_board_table,
    &scpi_diag_service_table,
    &scpi_memory_table,
    &scpi_sense_table,
    &scpi_source_table,
    &scpi_source_mod_table,
    &scpi_source_avionics_table,
    &scpi_source_list_table,
    &scpi_system_table,
    &scpi_legacy_table,
};

const int scpi_tree_rootCount = sizeof scpi_tree_roots / sizeof scpi_tree_roots[0];

void scpi_tree_init(void) {
  scpi_tree_setRoots(scpi_tree_roots, scpi_tree_rootCount);
  scpi_parser_setUnitParser(scpi_tree_parser);
}
