// Precompiled header shared by every test and benchmark: the library's Qt
// headers plus what nearly every test pulls in through its fixtures (Qt Test,
// widgets, the network classes, coroutines, JSON). Built once for all of
// them, so it may hold heavier headers than the libraries' own.
#pragma once
#include "DoverazPch.h"
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>
#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>
#include <algorithm>
