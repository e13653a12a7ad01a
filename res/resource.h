/* Resource ids and the texts that the version resource shares with the window. */
#pragma once

#define IDB_LOGO 101

#define KV_PACKAGE_NAME "Kavinto Package"
#define KV_PRODUCT_NAME "Kavinto Virtual Keyboard"
#define KV_MAKER "Marnholt"
#define KV_COPYRIGHT "Copyright \xA9 2026 Marnholt"
#define KV_FILE_VERSION 4, 1, 1, 0
#define KV_FILE_VERSION_TEXT "4.1.1.0"
#define KV_PRODUCT_VERSION_TEXT "4"
