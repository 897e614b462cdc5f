// ReleaseList.h - the end of a list of counted objects handed out by an
// interface: each object released once, then the list itself.
#pragma once

// Releases every object of `list` (null entries are skipped) and deletes the
// list; a null list is nothing to do.
template <class List> void ReleaseList(List* list)
{
    if (!list)
        return;
    for (auto* item : *list)
        if (item)
            item->Release();
    delete list;
}
