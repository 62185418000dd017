// Customer passageway rows and handlers (placeholder).
#include "Extension_Unit_Class/KROV_Extension_Unit_Oper.h"

std::list<KROV_Customer_Passageway> Passageway_Rows(Passageway_Family) { return {}; }
