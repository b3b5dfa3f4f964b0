/*
 * Declares the pieces that the migration list pairs with version numbers: SQL texts, and functions
 * that change the schema through the connection they are given. A text runs once, when its version
 * is not yet recorded. A function runs then too, and again on each later call of Migrate, so it
 * has to check what is already there before changing it. Every function has the same signature
 * because the list stores it as a plain function pointer.
 */
#pragma once
// The bodies of the numbered migrations, listed in order by migrations.cpp.
#include "db/database.h"

namespace mercavo::db::steps {

// schema_v1_6.cpp
extern const char* const kSchemaV1;
// A const pointer at namespace scope is private to its file by default in C++. The extern seen
// here, through the include in the defining file, is what lets the list link to these texts.
extern const char* const kSchemaV2;
extern const char* const kSchemaV3;
extern const char* const kSchemaV4;
extern const char* const kSchemaV5;
extern const char* const kSchemaV6;

// migration_ops.cpp: versions 7 to 32, each safe to run again on its own result.
void cashOpeningsAndCloseAbonos(Conn& c);        // 7
void productCategories(Conn& c);                 // 8
void granularPermissionsAndUserData(Conn& c);    // 9
void shiftsPerCashier(Conn& c);                  // 10
void cartReservations(Conn& c);                  // 11
void salesByCashierIndex(Conn& c);               // 12
void cancelSalesPermission(Conn& c);             // 13
void closeByPaymentMethod(Conn& c);              // 14
void scaleIndexes(Conn& c);                      // 15
void inventoryAdjustPermission(Conn& c);         // 16
void inventoryReportsPermission(Conn& c);        // 17
void helpSetting(Conn& c);                       // 18
void closingReview(Conn& c);                     // 19
void supplierPayments(Conn& c);                  // 20
void expectedAmountsPermission(Conn& c);         // 21
void productSupplierAndMovementIndex(Conn& c);   // 22
void customersSummaryPermission(Conn& c);        // 23
void discrepancyRecord(Conn& c);                 // 24
void cashRegisterSubPermissions(Conn& c);        // 25
void closingAdjustmentLog(Conn& c);              // 26
void importCataloguePermission(Conn& c);         // 27
void forcedPasswordChange(Conn& c);              // 28
void oneOpenShiftPerUser(Conn& c);               // 29
void closingsByCashierIndex(Conn& c);            // 30
void shiftOfMoneyRowsAndRefunds(Conn& c);        // 31
void requestReplays(Conn& c);                    // 32
void credentialsVersion(Conn& c);                // 33
void saleDrawerOpening(Conn& c);                 // 34
void listVersions(Conn& c);                      // 35
void movementsByProductAndTime(Conn& c);         // 36

}  // namespace mercavo::db::steps
