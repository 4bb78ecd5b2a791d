import 'package:flutter/material.dart';
import 'package:go_router/go_router.dart';

import '../auth/auth_controller.dart';
import '../auth/auth_phase.dart';
import '../auth/screens/splash_screen.dart';
import '../auth/screens/login_screen.dart';
import '../auth/screens/verify_email_screen.dart';
import '../auth/screens/onboarding_screen.dart';
import '../auth/screens/app_home_screen.dart';

/// The app's routes. The auth controller decides where the user may be: the
/// router listens to it and redirects whenever its phase changes.
class AppRouter {
  static const String splash = '/splash';
  static const String login = '/login';
  static const String verifyEmail = '/verify-email';
  static const String onboarding = '/onboarding';
  static const String app = '/app';

  static GoRouter build(AuthController auth) {
    return GoRouter(
      initialLocation: splash,
      refreshListenable: auth,
      redirect: (BuildContext context, GoRouterState state) {
        final location = state.matchedLocation;

        // Nothing is decided before the stored session has been read.
        if (!auth.restored) {
          return location == splash ? null : splash;
        }

        switch (auth.phase) {
          case AuthPhase.loggedOut:
            return location == login ? null : login;
          case AuthPhase.needsEmailVerification:
            return location == verifyEmail ? null : verifyEmail;
          case AuthPhase.needsOnboarding:
            return location == onboarding ? null : onboarding;
          case AuthPhase.ready:
            const gateScreens = {splash, login, verifyEmail, onboarding};
            return gateScreens.contains(location) ? app : null;
        }
      },
      routes: [
        GoRoute(path: splash, builder: (context, state) => const SplashScreen()),
        GoRoute(path: login, builder: (context, state) => const LoginScreen()),
        GoRoute(path: verifyEmail, builder: (context, state) => const VerifyEmailScreen()),
        GoRoute(path: onboarding, builder: (context, state) => const OnboardingScreen()),
        GoRoute(path: app, builder: (context, state) => const AppHomeScreen()),
      ],
    );
  }
}
