// RegistryCategoryScanners.cpp - the built-in category scanners.
//
// The eleven category scanners are made here, one per category number; a
// category without a scanner is still announced as started and ended and
// finds nothing.
#include "registry/CategoryScanners.h"
#include "registry/RegistryCategory.h"

std::unique_ptr<IRegistryCategoryScanner> CreateCategoryScanner(REGPROBLEM_TYPE type)
{
    return CreateRegistryCategoryScanner(type);
}
