#!/usr/bin/perl
# install_tuk and uninstall_tuk into a temporary installation root, with the
# interpreter's own installer; archives from files and from an address.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..", "$FindBin::Bin/lib";
use Test::More;
use Config;
use File::Spec;
use Cwd ();
use File::Copy ();
use TukTest qw(run_program scratch_dir);
use TukDistFixture qw(write_pure_dist write_xs_dist built_tuk write_zip packlist_of quietly serve_file
                      run_dist_without);
use TUK::Dist;

my $SUFFIX = "$Config{archname}-$Config{version}.tuk";
my $scratch = scratch_dir();
my $pure = built_tuk(\&write_pure_dist, "$scratch/pure");
my $xs = built_tuk(\&write_xs_dist, "$scratch/xs");

sub in_root { my ($root, $dir) = @_; return "$root$dir" }

subtest 'install and uninstall a pure-Perl distribution' => sub {
    my $root = "$scratch/root1";
    my ($out, $ok) = quietly(sub { install_tuk(dist => $pure, prefix => $root) });
    ok($ok, 'install_tuk returns true');
    my @files = (
        in_root($root, "$Config{installsitelib}/Foo/Bar.pm"),
        in_root($root, "$Config{installsitescript}/foo-bar"),
        in_root($root, "$Config{installsiteman1dir}/foo-bar.1p"),
        in_root($root, "$Config{installsiteman3dir}/Foo::Bar.3pm"),
    );
    ok(-f $_, "installed: $_") for @files;
    ok(-x $files[1], 'the script is executable');
    is_deeply(packlist_of($root, 'Foo/Bar'), [ sort @files ], 'the packing list names every installed file');
    ok(!exists $ENV{PERL_INSTALL_ROOT}, 'the environment is restored');

    my $r = run_program([ $^X, '-I' . in_root($root, $Config{installsitelib}), $files[1] ]);
    is($r->{out}, "hello from Foo::Bar\n", 'the installed script runs with the installed module');

    ($out, $ok) = quietly(sub { uninstall_tuk(dist => $pure, prefix => $root) });
    ok($ok, 'uninstall_tuk returns true');
    ok(!-e $_, "removed: $_") for @files;
    is(packlist_of($root, 'Foo/Bar'), undef, 'the packing list is gone');
};

subtest 'an XS distribution goes to the architecture directory' => sub {
    my $root = "$scratch/root2";
    quietly(sub { install_tuk(dist => $xs, prefix => $root) });
    my $arch = in_root($root, $Config{installsitearch});
    ok(-f "$arch/Foo/XS.pm", 'the module beside its library');
    ok(-f "$arch/auto/Foo/XS/XS.$Config{dlext}", 'the extension library');
    my $r = run_program([ $^X, "-I$arch", '-MFoo::XS', '-e', 'print Foo::XS::add(20, 22)' ]);
    is($r->{out}, '42', 'the installed extension runs') or diag($r->{err});
    quietly(sub { uninstall_tuk(dist => $xs, prefix => $root) });
    ok(!-e "$arch/auto/Foo/XS/XS.$Config{dlext}", 'uninstalled');
};

subtest 'target overrides and the packing list read back' => sub {
    my $root = "$scratch/root3";
    my $bin = "/opt/tuk-test/bin";
    quietly(sub { install_tuk(dist => $pure, prefix => $root, inst_script => $bin,
                              inst_man1dir => undef, inst_man3dir => undef,
                              custom_targets => { 'blib/lib' => '/opt/tuk-test/lib' }) });
    ok(-f in_root($root, "$bin/foo-bar"), 'inst_script');
    ok(-f in_root($root, '/opt/tuk-test/lib/Foo/Bar.pm'), 'custom_targets replace an entry');
    ok(!-e in_root($root, "$Config{installsiteman3dir}/Foo::Bar.3pm"), 'an undefined target is left out');
    my $first = packlist_of($root, 'Foo/Bar');

    # A second install of another distribution with the same packing list
    # keeps what the list held.
    my $other = write_zip("$scratch/Foo-Bar-0.02-$SUFFIX",
        'META.yml' => "name: Foo-Bar\nversion: 0.02\n", 'lib/Foo/Extra.pm' => "1;\n");
    quietly(sub { install_tuk(dist => $other, prefix => $root) });
    my $second = packlist_of($root, 'Foo/Bar');
    is_deeply($second, [ sort @$first, in_root($root, "$Config{installsitelib}/Foo/Extra.pm") ],
              'the list read is merged into the list written');

    my $list = in_root($root, "$Config{installsitearch}/auto/Foo/Bar/.packlist");
    quietly(sub { uninstall_tuk(dist => $other, packlist_read => $list) });
    ok(!-e $_, "removed by packlist_read: $_") for @$second;
};

subtest 'one word, PERL_INSTALL_ROOT from the caller' => sub {
    my $root = "$scratch/root4";
    local $ENV{PERL_INSTALL_ROOT} = $root;
    my $home = Cwd::getcwd();
    chdir "$scratch/pure" or die;
    my ($out) = eval { quietly(sub { install_tuk() }) };
    chdir $home or die;
    ok(-f in_root($root, "$Config{installsitelib}/Foo/Bar.pm"), 'no arguments: the .tuk of the current directory');
    like($out, qr/^Installing /m, "the installer's own messages");
    quietly(sub { uninstall_tuk($pure) });
    ok(!-e in_root($root, "$Config{installsitelib}/Foo/Bar.pm"), 'one word: uninstalled');
};

subtest 'the name from the archive name when META.yml has none' => sub {
    my $root = "$scratch/root5";
    my $archive = write_zip("$scratch/Baz-Qux-1.5-$SUFFIX", 'lib/Baz/Qux.pm' => "1;\n");
    quietly(sub { install_tuk(dist => $archive, prefix => $root) });
    ok(packlist_of($root, 'Baz/Qux'), 'packing list auto/Baz/Qux');
};

subtest 'unsafe or unreadable archives' => sub {
    my $root = "$scratch/root6";
    my $escape = write_zip("$scratch/Evil-1-$SUFFIX", 'META.yml' => "name: Evil\nversion: 1\n",
                           'lib/../../../escaped.pm' => "1;\n");
    ok(!eval { quietly(sub { install_tuk(dist => $escape, prefix => $root) }); 1 }, 'a member with ..');
    like($@, qr/Refusing to unpack .*'lib\/\.\.\/\.\.\/\.\.\/escaped\.pm' would be written outside/);

    # zip -y stores the link itself, as an archive from elsewhere may.
    mkdir "$scratch/links" and mkdir "$scratch/links/lib" or die;
    symlink '/etc/passwd', "$scratch/links/lib/Link.pm" or die;
    my $made = run_program([ 'zip', '-q', '-y', '-r', "$scratch/Link-1-$SUFFIX", 'lib' ], cwd => "$scratch/links");
    is($made->{status}, 0, 'an archive with a symbolic link') or diag($made->{err});
    ok(!eval { quietly(sub { install_tuk(dist => "$scratch/Link-1-$SUFFIX", prefix => $root) }); 1 }, 'a symbolic link member');
    like($@, qr/member 'lib\/Link\.pm' is a symbolic link/);

    my $bad_name = write_zip("$scratch/Up-1-$SUFFIX", 'META.yml' => "name: ..-..-x\nversion: 1\n", 'lib/U.pm' => "1;\n");
    ok(!eval { quietly(sub { install_tuk(dist => $bad_name, prefix => $root) }); 1 }, 'a name that leads out of auto/');
    like($@, qr/Distribution name '\.\.-\.\.-x' cannot name an installation path/);

    ok(!eval { install_tuk(dist => "$scratch/missing.tuk", prefix => $root); 1 }, 'a missing archive');
    like($@, qr/^Cannot read '.*missing\.tuk' as a zip archive/);
    ok(!-e $root, 'nothing was installed');
};

subtest 'a distribution given by address' => sub {
    my $root = "$scratch/root7";
    my ($port, $pid) = serve_file($pure, 2);
    my $name = (File::Spec->splitpath($pure))[2];
    quietly(sub { install_tuk(dist => "http://127.0.0.1:$port/dist/$name", prefix => $root) });
    ok(-f in_root($root, "$Config{installsitelib}/Foo/Bar.pm"), 'fetched and installed');
    ok(!eval { install_tuk(dist => "http://127.0.0.1:$port/dist/Nothing-1.tuk", prefix => $root); 1 }, 'a missing address');
    like($@, qr{^Cannot fetch 'http://127\.0\.0\.1:\d+/dist/Nothing-1\.tuk': 404});
    waitpid $pid, 0;
};

subtest 'without the installer or a web client' => sub {
    my $root = "$scratch/root8";
    my @cases = (
        [ 'ExtUtils/Install', 'install_tuk', $pure,
          qr/^Installing a distribution needs the Perl module ExtUtils::Install \(Debian package perl-modules-5\.36\), which cannot be loaded: Can't locate/ ],
        [ 'ExtUtils/Install', 'uninstall_tuk', $pure,
          qr/^Uninstalling a distribution needs the Perl module ExtUtils::Install / ],
        [ 'LWP/', 'install_tuk', 'http://127.0.0.1:9/dist/Foo-Bar-0.01.tuk',
          qr{^Fetching 'http://127\.0\.0\.1:9/dist/Foo-Bar-0\.01\.tuk' needs the Perl module LWP::UserAgent \(Debian package libwww-perl\)} ],
    );
    for my $case (@cases) {
        my ($hidden, $op, $dist, $message) = @$case;
        my $r = run_dist_without("^\Q$hidden", "TUK::Dist::$op(dist => \$ARGV[0], prefix => \$ARGV[1])", $dist, $root);
        isnt($r->{status}, 0, "$op without $hidden stops");
        like($r->{err}, $message, 'naming the module and the package');
    }
    ok(!-e $root, 'nothing was installed');
};

done_testing;
