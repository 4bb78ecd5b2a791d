import 'package:flutter/material.dart';
import 'package:provider/provider.dart';

import '../auth_controller.dart';

class AppHomeScreen extends StatelessWidget {
  const AppHomeScreen({super.key});

  Future<void> _confirmLogout(BuildContext context, AuthController auth) async {
    final confirmed = await showDialog<bool>(
      context: context,
      builder: (context) => AlertDialog(
        title: const Text('Sign Out'),
        content: const Text('Do you want to sign out?'),
        actions: [
          TextButton(
              onPressed: () => Navigator.of(context).pop(false), child: const Text('Cancel')),
          FilledButton(
              onPressed: () => Navigator.of(context).pop(true), child: const Text('Sign Out')),
        ],
      ),
    );
    if (confirmed == true) await auth.logout();
  }

  Future<void> _sync(BuildContext context, AuthController auth) async {
    await auth.refreshUser();
    if (!context.mounted) return;
    final message = auth.errorMessage ?? 'Your data is up to date';
    ScaffoldMessenger.of(context).showSnackBar(SnackBar(content: Text(message)));
  }

  @override
  Widget build(BuildContext context) {
    final auth = context.watch<AuthController>();
    final theme = Theme.of(context);
    final user = auth.user;

    return Scaffold(
      appBar: AppBar(
        title: const Text('Dashboard'),
        actions: [
          IconButton(
            tooltip: 'Sign Out',
            icon: const Icon(Icons.logout),
            onPressed: auth.isBusy ? null : () => _confirmLogout(context, auth),
          ),
        ],
      ),
      body: RefreshIndicator(
        onRefresh: auth.refreshUser,
        child: ListView(
          padding: const EdgeInsets.all(16),
          children: [
            Card(
              child: ListTile(
                leading: CircleAvatar(
                  child: Text((user?.email.isNotEmpty ?? false)
                      ? user!.email[0].toUpperCase()
                      : '?'),
                ),
                title: Text(user?.email ?? 'Unknown user'),
                subtitle: Text('User ID: ${user?.id ?? '-'}'),
              ),
            ),
            const SizedBox(height: 12),
            Card(
              child: Padding(
                padding: const EdgeInsets.all(16),
                child: Column(
                  crossAxisAlignment: CrossAxisAlignment.start,
                  children: [
                    Text('Account Status', style: theme.textTheme.titleMedium),
                    const SizedBox(height: 12),
                    _StatusRow(
                      label: 'Email verified',
                      done: user?.emailVerified ?? false,
                    ),
                    const SizedBox(height: 8),
                    _StatusRow(
                      label: 'Onboarding complete',
                      done: auth.onboardingComplete,
                    ),
                  ],
                ),
              ),
            ),
            const SizedBox(height: 12),
            Card(
              child: ListTile(
                leading: const Icon(Icons.sync),
                title: const Text('Data Sync'),
                subtitle: const Text('Refresh your account from the server'),
                trailing: auth.isBusy
                    ? const SizedBox(
                        width: 20, height: 20, child: CircularProgressIndicator(strokeWidth: 2))
                    : const Icon(Icons.chevron_right),
                onTap: auth.isBusy ? null : () => _sync(context, auth),
              ),
            ),
            const SizedBox(height: 24),
            Text(
              'Build your features under lib/features/ (see feature.md).',
              style: theme.textTheme.bodySmall,
              textAlign: TextAlign.center,
            ),
          ],
        ),
      ),
    );
  }
}

class _StatusRow extends StatelessWidget {
  const _StatusRow({required this.label, required this.done});

  final String label;
  final bool done;

  @override
  Widget build(BuildContext context) {
    final theme = Theme.of(context);
    return Row(
      children: [
        Icon(done ? Icons.check_circle : Icons.radio_button_unchecked,
            color: done ? Colors.green : theme.colorScheme.outline, size: 20),
        const SizedBox(width: 8),
        Text(label),
      ],
    );
  }
}
