#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorv {

// The object type of our JSON documents. Members keep the order they came in,
// as with nlohmann's ordered_map, but an object with more than a handful of
// members also keeps a hash index of its keys: ordered_map looks every key up
// by walking all members, so an answer with 300,000 members took minutes to
// parse; here each member costs about the same however many there are.
//
// Keys are text (the JSON documents' std::string); lookups take anything that
// views as text without building a string.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class JsonObjectMap
{
public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Key, T>;
    using allocator_type = Allocator;
    using Container = std::vector<value_type, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using difference_type = typename Container::difference_type;
    using reference = value_type &;
    using const_reference = const value_type &;
    // Keys are only compared for equality; nlohmann uses this to accept
    // lookups by any text type.
    using key_compare = std::equal_to<>;

    JsonObjectMap() = default;
    explicit JsonObjectMap(const Allocator &alloc) : m_items(alloc) {}
    template <class It> JsonObjectMap(It first, It last, const Allocator &alloc = Allocator()) : m_items(alloc)
    {
        insert(first, last);
    }
    JsonObjectMap(std::initializer_list<value_type> init, const Allocator &alloc = Allocator()) : m_items(alloc)
    {
        insert(init.begin(), init.end());
    }
    JsonObjectMap(const JsonObjectMap &) = default;
    JsonObjectMap &operator=(const JsonObjectMap &) = default;
    JsonObjectMap(JsonObjectMap &&other) noexcept : m_items(std::move(other.m_items)), m_slots(std::move(other.m_slots))
    {
        other.clear();
    }
    JsonObjectMap &operator=(JsonObjectMap &&other) noexcept
    {
        if (this != &other) {
            m_items = std::move(other.m_items);
            m_slots = std::move(other.m_slots);
            other.clear();
        }
        return *this;
    }

    iterator begin() noexcept { return m_items.begin(); }
    iterator end() noexcept { return m_items.end(); }
    const_iterator begin() const noexcept { return m_items.begin(); }
    const_iterator end() const noexcept { return m_items.end(); }
    const_iterator cbegin() const noexcept { return m_items.cbegin(); }
    const_iterator cend() const noexcept { return m_items.cend(); }
    size_type size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    size_type max_size() const noexcept { return m_items.max_size(); }
    allocator_type get_allocator() const { return m_items.get_allocator(); }
    void clear() noexcept
    {
        m_items.clear();
        m_slots.clear();
    }

    template <class K, class V> std::pair<iterator, bool> emplace(K &&key, V &&value)
    {
        const size_type at = indexOf(key);
        if (at != m_items.size())
            return {m_items.begin() + static_cast<difference_type>(at), false};
        if (m_items.size() == m_items.capacity()) {
            // Made first: the key or value may be one of the members that grow() moves.
            value_type fresh(std::forward<K>(key), std::forward<V>(value));
            grow();
            m_items.emplace_back(fresh.first, std::move(fresh.second));
        } else {
            m_items.emplace_back(std::forward<K>(key), std::forward<V>(value));
        }
        noteAppended();
        return {std::prev(m_items.end()), true};
    }
    std::pair<iterator, bool> insert(const value_type &value) { return emplace(value.first, value.second); }
    std::pair<iterator, bool> insert(value_type &&value) { return emplace(value.first, std::move(value.second)); }
    template <class It, class = std::enable_if_t<std::is_convertible_v<
                            typename std::iterator_traits<It>::iterator_category, std::input_iterator_tag>>>
    void insert(It first, It last)
    {
        for (; first != last; ++first)
            insert(*first);
    }

    template <class K> T &operator[](K &&key) { return emplace(std::forward<K>(key), T{}).first->second; }
    template <class K> const T &operator[](const K &key) const { return at(key); }

    template <class K> T &at(const K &key)
    {
        const size_type i = indexOf(key);
        if (i == m_items.size())
            throw std::out_of_range("key not found");
        return m_items[i].second;
    }
    template <class K> const T &at(const K &key) const
    {
        const size_type i = indexOf(key);
        if (i == m_items.size())
            throw std::out_of_range("key not found");
        return m_items[i].second;
    }
    template <class K> iterator find(const K &key)
    {
        return m_items.begin() + static_cast<difference_type>(indexOf(key));
    }
    template <class K> const_iterator find(const K &key) const
    {
        return m_items.begin() + static_cast<difference_type>(indexOf(key));
    }
    template <class K> size_type count(const K &key) const { return indexOf(key) == m_items.size() ? 0 : 1; }

    // Erasing moves the members behind the erased ones, like ordered_map;
    // the index is then rebuilt.
    template <class K, class = std::enable_if_t<std::is_convertible_v<const K &, std::string_view>>>
    size_type erase(const K &key)
    {
        const size_type i = indexOf(key);
        if (i == m_items.size())
            return 0;
        const auto at = m_items.begin() + static_cast<difference_type>(i);
        erase(at, std::next(at));
        return 1;
    }
    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(iterator first, iterator last)
    {
        const auto offset = std::distance(m_items.begin(), first);
        if (first == last)
            return first;
        // The keys are const, so the kept members are copied into a new vector
        // instead of being shifted in place.
        Container kept(m_items.get_allocator());
        kept.reserve(m_items.size() - static_cast<size_type>(std::distance(first, last)));
        for (auto it = m_items.begin(); it != m_items.end(); ++it)
            if (it < first || it >= last)
                kept.emplace_back(it->first, std::move(it->second));
        m_items.swap(kept);
        rebuildIndex();
        return m_items.begin() + offset;
    }

    friend bool operator==(const JsonObjectMap &a, const JsonObjectMap &b) { return a.m_items == b.m_items; }
    friend auto operator<=>(const JsonObjectMap &a, const JsonObjectMap &b) { return a.m_items <=> b.m_items; }

private:
    // Up to this many members a walk over them beats hashing.
    static constexpr size_type kIndexFrom = 16;

    static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

    // The position of the key, size() when absent.
    template <class K> size_type indexOf(const K &key) const
    {
        const std::string_view k(key);
        if (m_slots.empty()) {
            for (size_type i = 0; i < m_items.size(); ++i)
                if (std::string_view(m_items[i].first) == k)
                    return i;
            return m_items.size();
        }
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t s = hashOf(k) & mask;; s = (s + 1) & mask) {
            const std::uint32_t slot = m_slots[s];
            if (slot == 0)
                return m_items.size();
            if (std::string_view(m_items[slot - 1].first) == k)
                return slot - 1;
        }
    }

    // The vector's own growth would copy every member, values and all (a pair
    // with a const key has no move that cannot throw): the values are moved here.
    void grow()
    {
        Container grown(m_items.get_allocator());
        grown.reserve(std::max<size_type>(4, m_items.size() * 2));
        for (value_type &item : m_items)
            grown.emplace_back(item.first, std::move(item.second));
        m_items.swap(grown);
    }

    void noteAppended()
    {
        const size_type n = m_items.size();
        if (n < kIndexFrom)
            return;
        // Kept at most half full, so probe runs stay short.
        if (m_slots.empty() || n * 2 > m_slots.size())
            rebuildIndex();
        else
            place(n - 1);
    }

    void place(size_type i)
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t s = hashOf(std::string_view(m_items[i].first)) & mask;
        while (m_slots[s] != 0)
            s = (s + 1) & mask;
        m_slots[s] = static_cast<std::uint32_t>(i + 1);
    }

    void rebuildIndex()
    {
        m_slots.clear();
        if (m_items.size() < kIndexFrom)
            return;
        std::size_t slotCount = 64;
        while (slotCount < m_items.size() * 4)
            slotCount *= 2;
        m_slots.assign(slotCount, 0);
        for (size_type i = 0; i < m_items.size(); ++i)
            place(i);
    }

    Container m_items;
    // Open addressing over the positions in m_items, stored plus one (0: free).
    // Empty while the object is small.
    std::vector<std::uint32_t> m_slots;
};

} // namespace zorv
