/*
 * Declares KRMakeSNMP, which hands the caller an IKRSNMP owned through a unique_ptr.
 */
#pragma once

#include <memory>

#include "ScanEngine/IKRSNMP.h"

std::unique_ptr<IKRSNMP> KRMakeSNMP();
