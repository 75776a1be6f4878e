#pragma once
// The whole local store in one include.

#include "store/database.h"
#include "store/idle_gap_store.h"
#include "store/pending_store.h"
#include "store/schema.h"
#include "store/sessions_store.h"
#include "store/store_clock.h"
#include "store/sync_store.h"
#include "store/users_store.h"
