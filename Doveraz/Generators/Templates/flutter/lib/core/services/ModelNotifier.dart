import 'package:flutter/material.dart';
import 'package:{{packageName}}/core/services/Errors.dart';
import 'package:{{packageName}}/core/services/WebService.dart';
import 'package:{{packageName}}/core/services/ModelAPI.dart';

/// The state of one model type for the screens that show it: every request
/// goes through WebService.send and ends in one result handler.
class ModelNotifier<T> extends ChangeNotifier {
  ModelNotifier(this.api, {this.onError});

  final ModelAPI<T> api;

  /// Called with every APIError instead of the default alert.
  final void Function(APIError error)? onError;

  String? errorMessage;
  bool loading = false;
  List<T> modelList = [];
  T? fetchedModel;

  Future<bool> delete(String id, {BuildContext? context}) async {
    final deleted = await _run<bool>(api.delete(id), context, (value) {
      if (value) {
        modelList = modelList.where((model) => _idOf(model) != id).toList();
      }
    });
    return deleted ?? false;
  }

  Future<T?> fetch(String id, {BuildContext? context}) {
    return _run<T>(api.fetch(id), context, (value) => fetchedModel = value);
  }

  Future<List<T>?> list({BuildContext? context}) {
    return _run<List<T>>(api.list(), context, (value) => modelList = value);
  }

  Future<T?> post(T model, {BuildContext? context}) {
    return _run<T>(api.post(model), context, (value) {
      fetchedModel = value;
      modelList = [...modelList, value];
    });
  }

  Future<T?> update(T model, {BuildContext? context}) {
    return _run<T>(api.update(model), context, (value) {
      fetchedModel = value;
      final id = _idOf(value);
      modelList = [
        for (final existing in modelList) _idOf(existing) == id ? value : existing,
      ];
    });
  }

  void clearError() {
    errorMessage = null;
    notifyListeners();
  }

  Future<R?> _run<R>(
      Resource<R> resource, BuildContext? context, void Function(R value) store) async {
    loading = true;
    errorMessage = null;
    notifyListeners();
    try {
      final value = await WebService.send(resource);
      return _handleResult<R>(value: value, store: store);
    } catch (error) {
      _handleResult<R>(error: error, context: context, store: store);
      return null;
    } finally {
      loading = false;
      notifyListeners();
    }
  }

  /// Stores a value, or shows the error: an APIError through onError or the
  /// response alert, anything else in a snack bar.
  R? _handleResult<R>(
      {R? value, Object? error, BuildContext? context, required void Function(R value) store}) {
    if (error == null) {
      store(value as R);
      return value;
    }
    if (error is APIError) {
      errorMessage = error.message;
      if (onError != null) {
        onError!(error);
      } else if (context != null && context.mounted && error.response != null) {
        Errors.showViewAlertForResponse(context, error.response!);
      }
      return null;
    }
    errorMessage = error.toString();
    if (context != null && context.mounted) {
      ScaffoldMessenger.of(context).showSnackBar(SnackBar(content: Text(errorMessage!)));
    }
    return null;
  }

  // Models are matched by their "id" when they have one.
  Object? _idOf(T model) {
    try {
      return (model as dynamic).id;
    } catch (_) {
      return null;
    }
  }
}
