#pragma once

#include "Platform/Text/Image.h"

#include <QByteArray>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

// Array helpers. `Key` functions stand for key paths: they read the value an
// element is compared, sorted or told apart by.

// The distinct elements, equal ones once, in no promised order.
template <class T> std::vector<T> utilUnique(const std::vector<T>& items) {
    if (items.size() <= 1)
        return items;
    std::vector<T> out;
    for (const T& item : items)
        if (std::find(out.begin(), out.end(), item) == out.end())
            out.push_back(item);
    return out;
}

// One element per distinct key, the last one met winning.
template <class T, class Key> std::vector<T> utilUnique(const std::vector<T>& items, Key key) {
    if (items.size() <= 1)
        return items;
    std::vector<T> out;
    for (const T& item : items) {
        auto same =
            std::find_if(out.begin(), out.end(), [&](const T& seen) { return key(seen) == key(item); });
        if (same == out.end())
            out.push_back(item);
        else
            *same = item;
    }
    return out;
}

// Sorted by one key, ascending or descending; equal keys keep their order.
template <class T, class Key> std::vector<T> utilSort(std::vector<T> items, Key key, bool asc) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return asc ? key(a) < key(b) : key(b) < key(a); });
    return items;
}

// PNG data of a picture, or nothing when it can't be encoded.
std::optional<QByteArray> util_data_image(const plat::Image& image);
