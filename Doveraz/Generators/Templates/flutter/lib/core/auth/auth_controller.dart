import 'package:flutter/foundation.dart';

import 'auth_models.dart';
import 'auth_phase.dart';
import 'auth_repository.dart';
import 'token_store.dart';

/// The signed-in state of the app. Screens read it through Provider; the
/// router listens to it and sends the user to the screen of the current phase.
class AuthController extends ChangeNotifier {
  AuthController({required AuthRepository repository, required TokenStore tokenStore})
      : _repository = repository,
        _tokenStore = tokenStore;

  final AuthRepository _repository;
  final TokenStore _tokenStore;

  AuthUser? _user;
  String? _accessToken;
  bool _restored = false;
  bool _onboardingComplete = false;
  String? _errorMessage;
  int _busyCount = 0;

  AuthUser? get user => _user;
  String? get accessToken => _accessToken;
  bool get restored => _restored;
  bool get onboardingComplete => _onboardingComplete;
  String? get errorMessage => _errorMessage;
  bool get isBusy => _busyCount > 0;
  bool get isSignedIn => _user != null && _accessToken != null;

  AuthPhase get phase {
    final user = _user;
    if (user == null || _accessToken == null) return AuthPhase.loggedOut;
    if (!user.emailVerified) return AuthPhase.needsEmailVerification;
    if (!_onboardingComplete) return AuthPhase.needsOnboarding;
    return AuthPhase.ready;
  }

  /// Reads the stored token and the user it belongs to. Runs once, from the
  /// splash screen; a token that no longer works is forgotten.
  Future<void> restore() async {
    if (_restored) return;
    await _busy(() async {
      try {
        final token = await _tokenStore.readAccessToken();
        if (token != null && token.isNotEmpty) {
          _accessToken = token;
          _user = await _repository.me(token);
        }
      } catch (_) {
        _user = null;
        _accessToken = null;
        await _tokenStore.clear();
      } finally {
        _restored = true;
      }
    });
  }

  Future<bool> login(String email, String password) {
    return _signIn(() => _repository.login(email: email, password: password));
  }

  Future<bool> signup(String email, String password) {
    return _signIn(() => _repository.signup(email: email, password: password));
  }

  Future<void> refreshUser() async {
    final token = _accessToken;
    if (token == null) return;
    await _busy(() async {
      try {
        _user = await _repository.me(token);
        _errorMessage = null;
      } catch (error) {
        _errorMessage = _message(error);
      }
    });
  }

  Future<void> requestEmailVerification() async {
    final token = _accessToken;
    if (token == null) return;
    await _busy(() async {
      try {
        await _repository.requestEmailVerification(token);
        _errorMessage = null;
      } catch (error) {
        _errorMessage = _message(error);
      }
    });
  }

  /// Onboarding is remembered on this device only.
  void completeOnboarding() {
    _onboardingComplete = true;
    notifyListeners();
  }

  Future<void> logout() async {
    final token = _accessToken;
    await _busy(() async {
      try {
        if (token != null) await _repository.logout(token);
      } catch (_) {
        // Signing out locally goes on whatever the server says.
      }
      await _tokenStore.clear();
      _user = null;
      _accessToken = null;
      _onboardingComplete = false;
      _errorMessage = null;
    });
  }

  void clearError() {
    if (_errorMessage == null) return;
    _errorMessage = null;
    notifyListeners();
  }

  Future<bool> _signIn(Future<AuthSession> Function() request) async {
    var succeeded = false;
    await _busy(() async {
      try {
        final session = await request();
        await _tokenStore.writeAccessToken(session.accessToken);
        _accessToken = session.accessToken;
        _user = session.user;
        _errorMessage = null;
        succeeded = true;
      } catch (error) {
        _errorMessage = _message(error);
      }
    });
    return succeeded;
  }

  Future<void> _busy(Future<void> Function() work) async {
    _busyCount += 1;
    notifyListeners();
    try {
      await work();
    } finally {
      _busyCount -= 1;
      notifyListeners();
    }
  }

  String _message(Object error) {
    final text = error.toString();
    return text.startsWith('Exception: ') ? text.substring('Exception: '.length) : text;
  }
}
