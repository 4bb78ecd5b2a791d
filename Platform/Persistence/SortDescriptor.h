#pragma once

#include <QString>

namespace doveraz {

// Orders fetch results by one attribute.
struct SortDescriptor
{
    enum class Order { Forward, Reverse };

    QString member;
    Order order = Order::Forward;

    static SortDescriptor forward(const QString &member) { return {member, Order::Forward}; }
    static SortDescriptor reverse(const QString &member) { return {member, Order::Reverse}; }
};

} // namespace doveraz
