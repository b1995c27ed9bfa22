/*
 * Holds the shared temporary mesh, starting empty, and an ascending value comparison for entries.
 */
#include "CVLib.h"

#include "R3Mesh.h"

R3Mesh* CVLibRoutines::m_pTempMeshPointer = nullptr;

SortableEntry::SortableEntry(double value, int index, void* data) : m_Value(value), m_Index(index), m_pData(data)
{
}

bool SortingFunction(SortableEntry a, SortableEntry b)
{
    // Index and data are ignored, so equal values count as equivalent.
    return a.m_Value < b.m_Value;
}
